#include "demux/SubtitleCueParser.h"

#include <cstring>

namespace {

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes); 0
// when it is invalid (overlong forms, surrogates and values past U+10FFFF
// included).
size_t SequenceLength(const uint8_t* p, size_t left) {
  const uint8_t b = p[0];
  if (b < 0x80) return 1;
  size_t length = 0;
  uint32_t lowest = 0;
  uint32_t value = 0;
  if ((b & 0xE0) == 0xC0) {
    length = 2, lowest = 0x80, value = b & 0x1Fu;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, lowest = 0x800, value = b & 0x0Fu;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, lowest = 0x10000, value = b & 0x07u;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

// The first line of [*p, end) (without its line break, LF or CRLF); *p moves
// past the break. False when there is no line break.
bool TakeLine(const char** p, const char* end, std::string* line) {
  const void* found = std::memchr(*p, '\n', static_cast<size_t>(end - *p));
  if (found == nullptr) return false;
  const char* lf = static_cast<const char*>(found);
  const char* lineEnd = lf > *p && lf[-1] == '\r' ? lf - 1 : lf;
  line->assign(*p, lineEnd);
  *p = lf + 1;
  return true;
}

// The addition of a Matroska WebVTT cue: settings line, identifier line,
// then comments (not kept). Either line may be missing at the end.
void ParseAddition(const std::string& addition, SubtitleCue* cue) {
  const char* p = addition.data();
  const char* end = p + addition.size();
  if (!TakeLine(&p, end, &cue->settings)) {
    cue->settings.assign(p, end);
    return;
  }
  if (!TakeLine(&p, end, &cue->id)) cue->id.assign(p, end);
}

}  // namespace

std::string SubtitleCueParser::ValidUtf8(const uint8_t* bytes, size_t size) {
  std::string out;
  out.reserve(size);
  size_t i = 0;
  while (i < size) {
    const size_t length = SequenceLength(bytes + i, size - i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes + i), length);
    i += length;
  }
  return out;
}

bool SubtitleCueParser::CutText(std::string* text) {
  if (text->size() <= kMaxTextBytes) return false;
  size_t cut = kMaxTextBytes;
  while (cut > 0 && (static_cast<uint8_t>((*text)[cut]) & 0xC0) == 0x80) --cut;
  text->resize(cut);
  return true;
}

SubtitleCueParser::Result SubtitleCueParser::Parse(WebmDemuxer::Codec codec, const uint8_t* block,
                                                   size_t size, const uint8_t* addition,
                                                   size_t additionSize, SubtitleCue* cue) {
  cue->id.clear();
  cue->settings.clear();
  std::string valid = ValidUtf8(block, size);
  switch (codec) {
    case WebmDemuxer::Codec::WebmWebVtt: {
      const char* p = valid.data();
      const char* end = p + valid.size();
      if (!TakeLine(&p, end, &cue->id) || !TakeLine(&p, end, &cue->settings)) {
        return Result::kDamaged;
      }
      cue->text.assign(p, end);
      break;
    }
    case WebmDemuxer::Codec::MatroskaWebVtt:
      cue->text = std::move(valid);
      if (addition != nullptr) ParseAddition(ValidUtf8(addition, additionSize), cue);
      break;
    case WebmDemuxer::Codec::PlainText:
      cue->text = std::move(valid);
      break;
    default:
      return Result::kDamaged;
  }
  return CutText(&cue->text) ? Result::kCut : Result::kOk;
}

// SubtitleCueParser: turns one subtitle block into the texts of a cue, by
// the track's mapping:
//   WebM's WebVTT (D_WEBVTT/...): the block holds the identifier line, the
//     settings line, then the text (each line may be empty);
//   Matroska's WebVTT (S_TEXT/WEBVTT): the block holds the text, block
//     addition 1 the settings line, then the identifier line, then comments;
//   plain text (S_TEXT/UTF8): the block is the text.
// Every text comes out valid UTF-8 (each invalid byte becomes U+FFFD), and a
// text longer than kMaxTextBytes is cut there, at a character boundary.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "demux/WebmDemuxer.h"
#include "media/SubtitleCue.h"

class SubtitleCueParser {
 public:
  static constexpr size_t kMaxTextBytes = 64 * 1024;

  enum class Result {
    kOk,
    kCut,      // the text was longer than kMaxTextBytes and has been cut
    kDamaged,  // not a cue of this mapping: skip the block
  };

  // Fills `cue`'s id, settings and text from the block's bytes and its block
  // addition (null when it has none).
  static Result Parse(WebmDemuxer::Codec codec, const uint8_t* block, size_t size,
                      const uint8_t* addition, size_t additionSize, SubtitleCue* cue);

  // `bytes` as valid UTF-8, invalid bytes replaced by U+FFFD.
  static std::string ValidUtf8(const uint8_t* bytes, size_t size);
  // Cuts `text` (valid UTF-8) to at most kMaxTextBytes at a character
  // boundary; true when it was longer.
  static bool CutText(std::string* text);
};

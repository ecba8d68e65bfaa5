#include "media/OpusHead.h"

#include <cstring>

namespace {

uint32_t ReadLe16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

// Family 1 (and any with a table): stream counts at 19 and 20, then one
// mapping entry per channel, each a decoded channel or 255 (silence).
bool ParseTable(const uint8_t* data, uint32_t size, OpusHead* head) {
  if (head->channels > OpusHead::kMaxFamilyOneChannels) return false;
  if (size < 21 + head->channels) return false;
  head->streams = data[19];
  head->coupledStreams = data[20];
  if (head->streams == 0 || head->coupledStreams > head->streams ||
      head->streams + head->coupledStreams > 255) {
    return false;
  }
  const uint32_t decoded = head->streams + head->coupledStreams;
  for (uint32_t c = 0; c < head->channels; ++c) {
    const uint8_t entry = data[21 + c];
    if (entry != 255 && entry >= decoded) return false;
    head->mapping[c] = entry;
  }
  return true;
}

}  // namespace

// "OpusHead", version (8 bits), channels (8 bits), pre-skip (16 bits), input
// rate (32 bits), output gain (16 bits), family (8 bits), all little-endian.
bool OpusHead::ParseFixedPart(const uint8_t* data, size_t size, OpusHead* head) {
  if (data == nullptr || size < kMinSize || std::memcmp(data, "OpusHead", 8) != 0) return false;
  *head = OpusHead();
  head->version = data[8];
  head->channels = data[9];
  head->preSkip = ReadLe16(data + 10);
  head->outputGain = static_cast<int16_t>(ReadLe16(data + 16));
  head->family = data[18];
  return head->channels != 0;
}

bool OpusHead::Parse(const uint8_t* data, uint32_t size, OpusHead* head) {
  if (!ParseFixedPart(data, size, head)) return false;
  if ((head->version >> 4) != 0) return false;  // a later major version: not readable
  if (head->family == 0) {
    if (head->channels > 2) return false;
    head->streams = 1;
    head->coupledStreams = head->channels - 1;
    head->mapping[0] = 0;
    head->mapping[1] = 1;
    return true;
  }
  if (head->family == 1) return ParseTable(data, size, head);
  return false;
}

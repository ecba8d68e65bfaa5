#include "media/CodecHeaderFormat.h"

#include <cstring>

#include "media/OpusHead.h"

namespace {

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

constexpr int32_t kOpusRate = 48000;

}  // namespace

// Identification header: packet type 1, "vorbis", version (32 bits, 0),
// channels (8 bits), rate (32 bits, little-endian), then the bitrates.
bool ReadVorbisHeaderFormat(const uint8_t* header, size_t size, CodecHeaderFormat* format) {
  constexpr size_t kChannelsAt = 11, kRateAt = 12, kShortest = 16;
  if (header == nullptr || size < kShortest) return false;
  if (header[0] != 1 || std::memcmp(header + 1, "vorbis", 6) != 0) return false;
  if (ReadLe32(header + 7) != 0) return false;
  const uint32_t rate = ReadLe32(header + kRateAt);
  if (header[kChannelsAt] == 0 || rate == 0 || rate > INT32_MAX) return false;
  format->channels = header[kChannelsAt];
  format->sampleRate = static_cast<int32_t>(rate);
  return true;
}

// Of any version and family: the decoder decides whether it can decode it.
bool ReadOpusHeaderFormat(const uint8_t* header, size_t size, CodecHeaderFormat* format) {
  OpusHead head;
  if (!OpusHead::ParseFixedPart(header, size, &head)) return false;
  format->channels = head.channels;
  format->sampleRate = kOpusRate;
  return true;
}

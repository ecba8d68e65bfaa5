// Builds small EBML/WebM byte strings for tests of malformed and unusual
// input: elements with exact, oversized or unknown sizes, and minimal files.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;

// Assembles EBML files from the inside out: each helper returns finished bytes that the next one
// wraps, from values through blocks and clusters up to a segment. Cat joins the parts in the order
// given, and Element takes the size from the finished body, so nested sizes agree unless a test
// asks for a wrong or unknown one. Nothing is validated, which leaves tests free to combine parts
// in unusual ways.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The id's own bytes (ids carry their length marker).
inline Bytes Id(uint32_t id) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Skips leading zero bytes but keeps later ones: 0xAE gives one byte, 0x4286 gives 42 86.
    if (!out.empty() || (id >> shift) != 0) out.push_back(static_cast<uint8_t>(id >> shift));
  }
  return out;
}

// An 8-byte size field.
inline Bytes Size8(uint64_t size) {
  // The first byte marks an eight-byte field, leaving 56 bits for the size: 5 becomes 01, six zero
  // bytes, 05. Higher bits are dropped.
  Bytes out{0x01};
  for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
  return out;
}
// All 56 size bits set is EBML's reserved pattern for an unknown size.
inline Bytes UnknownSize() { return {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; }

inline Bytes Element(uint32_t id, const Bytes& body) {
  return Cat({Id(id), Size8(body.size()), body});
}
// An element whose size field says `claimed` whatever its body.
inline Bytes ElementClaiming(uint32_t id, uint64_t claimed, const Bytes& body) {
  return Cat({Id(id), Size8(claimed), body});
}
inline Bytes Uint(uint32_t id, uint64_t value) {
  Bytes body;
  for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(value >> shift));
  return Element(id, body);
}
inline Bytes Float(uint32_t id, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Bytes body;
  for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(bits >> shift));
  return Element(id, body);
}
inline Bytes String(uint32_t id, const std::string& s) {
  return Element(id, Bytes(s.begin(), s.end()));
}

inline Bytes EbmlHeader(const std::string& docType = "webm") {
  return Element(0x1A45DFA3,
                 Cat({Uint(0x4286, 1), Uint(0x42F7, 1), Uint(0x42F2, 4), Uint(0x42F3, 8),
                      String(0x4282, docType), Uint(0x4287, 4), Uint(0x4285, 2)}));
}
inline Bytes Info(uint64_t timecodeScale, double duration = -1) {
  Bytes body = Uint(0x2AD7B1, timecodeScale);
  if (duration >= 0) body = Cat({body, Float(0x4489, duration)});
  return Element(0x1549A966, body);
}
inline Bytes VideoTrack(uint64_t number, uint64_t width = 16, uint64_t height = 16) {
  return Element(
      0xAE, Cat({Uint(0xD7, number), Uint(0x73C5, number), Uint(0x83, 1), String(0x86, "V_VP8"),
                 Element(0xE0, Cat({Uint(0xB0, width), Uint(0xBA, height)}))}));
}
inline Bytes Tracks(std::initializer_list<Bytes> entries) {
  return Element(0x1654AE6B, Cat(entries));
}
// A SimpleBlock of one frame, keyframe unless told, no lacing.
inline Bytes SimpleBlock(uint8_t track, int16_t timecode, const Bytes& frame,
                         bool keyframe = true) {
  Bytes body{static_cast<uint8_t>(0x80 | track), static_cast<uint8_t>(timecode >> 8),
             static_cast<uint8_t>(timecode), static_cast<uint8_t>(keyframe ? 0x80 : 0x00)};
  return Element(0xA3, Cat({body, frame}));
}
// A track of any TrackType and codec id, without codec settings.
inline Bytes CodecTrack(uint64_t number, uint64_t trackType, const std::string& codecId) {
  return Element(0xAE, Cat({Uint(0xD7, number), Uint(0x73C5, number), Uint(0x83, trackType),
                            String(0x86, codecId)}));
}
// A BlockGroup of one frame with a BlockDuration (none when negative) and a
// block addition 1 (none when empty).
inline Bytes BlockGroup(uint8_t track, int16_t timecode, const std::string& frame,
                        int64_t duration = -1, const std::string& addition = "") {
  Bytes block{static_cast<uint8_t>(0x80 | track), static_cast<uint8_t>(timecode >> 8),
              static_cast<uint8_t>(timecode), 0x00};
  Bytes body = Element(0xA1, Cat({block, Bytes(frame.begin(), frame.end())}));
  if (duration >= 0) body = Cat({body, Uint(0x9B, static_cast<uint64_t>(duration))});
  if (!addition.empty()) {
    body =
        Cat({body, Element(0x75A1, Element(0xA6, Cat({Uint(0xEE, 1), String(0xA5, addition)})))});
  }
  return Element(0xA0, body);
}
inline Bytes Cluster(uint64_t timecode, std::initializer_list<Bytes> blocks) {
  return Element(0x1F43B675, Cat({Uint(0xE7, timecode), Cat(blocks)}));
}
inline Bytes UnknownSizeCluster(uint64_t timecode, std::initializer_list<Bytes> blocks) {
  return Cat({Id(0x1F43B675), UnknownSize(), Uint(0xE7, timecode), Cat(blocks)});
}
inline Bytes Segment(std::initializer_list<Bytes> children) {
  return Element(0x18538067, Cat(children));
}

}  // namespace test

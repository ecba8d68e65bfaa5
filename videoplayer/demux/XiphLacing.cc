#include "demux/XiphLacing.h"

namespace xiph_lacing {
namespace {

constexpr uint32_t kMaxPackets = 256;

// Reads the lace sizes; `sizes` gets count entries, the last one computed from
// the remaining bytes. False when malformed.
bool Parse(const uint8_t* data, size_t size, uint32_t* count, size_t* sizes, size_t* payloadStart) {
  if (data == nullptr || size == 0) return false;
  uint32_t n = uint32_t{data[0]} + 1;
  size_t pos = 1;
  size_t laced = 0;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    size_t value = 0;
    for (;;) {
      if (pos >= size) return false;
      uint8_t byte = data[pos++];
      value += byte;
      if (byte != 255) break;
    }
    sizes[i] = value;
    laced += value;
    if (laced > size) return false;
  }
  // The last packet takes what the sizes leave; an empty one is malformed.
  if (pos >= size || laced >= size - pos) return false;
  sizes[n - 1] = size - pos - laced;
  *count = n;
  *payloadStart = pos;
  return true;
}

}  // namespace

bool CountPackets(const uint8_t* data, size_t size, uint32_t* count) {
  size_t sizes[kMaxPackets];
  size_t start;
  return Parse(data, size, count, sizes, &start);
}

bool GetPacket(const uint8_t* data, size_t size, uint32_t index, const uint8_t** packet,
               size_t* length) {
  size_t sizes[kMaxPackets];
  size_t start;
  uint32_t count;
  if (!Parse(data, size, &count, sizes, &start) || index >= count) return false;
  size_t offset = start;
  for (uint32_t i = 0; i < index; ++i) offset += sizes[i];
  *packet = data + offset;
  *length = sizes[index];
  return true;
}

}  // namespace xiph_lacing

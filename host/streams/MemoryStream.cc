/*
 * Answers from a byte vector owned by the object, so ReadAt and WaitForByte neither block nor
 * report failure; a read that crosses the end is cut to the bytes left.
 */
#include "streams/MemoryStream.h"

#include <algorithm>
#include <cstring>

MemoryStream::MemoryStream(const void* data, size_t size)
    : m_data(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

int32_t MemoryStream::ReadAt(int64_t position, uint8_t* buffer, int32_t count) {
  int64_t size = TotalSize();
  if (position >= size) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - position));
  std::memcpy(buffer, m_data.data() + position, static_cast<size_t>(n));
  return n;
}

int32_t MemoryStream::WaitForByte(int64_t position) { return position < TotalSize() ? 1 : 0; }

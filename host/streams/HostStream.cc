#include "streams/HostStream.h"

#include <algorithm>
#include <thread>

int32_t HostStream::Read(void* buffer, int32_t count) {
  ++m_reads;
  if (count < 0 || buffer == nullptr) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    int32_t piece = count - done;
    if (m_step > 0) piece = std::min(piece, m_step);
    // Tested before the bytes are fetched: with m_failAt 10 and position 8, a piece of 2 passes,
    // but a piece of 4 reaches 12 and fails.
    if (m_failAt >= 0 && m_position + piece > m_failAt) return -1;
    int32_t got = ReadAt(m_position, out + done, piece);
    if (got < 0) return -1;
    m_position += got;
    done += got;
    if (got < piece) break;  // the real end
    if (m_step > 0 && done < count) std::this_thread::yield();
  }
  return done;
}

int32_t HostStream::Write(const void*, int32_t) { return -1; }

int32_t HostStream::Seek(int32_t offset, int32_t origin) {
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = m_position + offset;
      break;
    case 2: {
      int64_t size = TotalSize();
      if (size < 0) return -1;
      target = size - offset;
      break;
    }
    default:
      return -1;
  }
  if (target < 0 || target > INT32_MAX) return -1;
  if (WaitForByte(target) != 1) return -1;  // outside [0, size) or failed
  m_position = target;
  return static_cast<int32_t>(target);
}

int32_t HostStream::Tell() { return static_cast<int32_t>(m_position); }

int32_t HostStream::GetSize() {
  int64_t size = TotalSize();
  return size < 0 || size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}

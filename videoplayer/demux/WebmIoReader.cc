#include "demux/WebmIoReader.h"

#include <algorithm>

namespace {
constexpr uint64_t kMaxSeekPosition = INT32_MAX;  // positions are 32-bit
constexpr size_t kDiscardChunk = 4096;
}  // namespace

WebmIoReader::WebmIoReader(const WebmIo& io) : m_io(io) {
  int64_t position = m_io.tell(m_io.userData);
  m_position = position > 0 ? static_cast<uint64_t>(position) : 0;
  m_reached = m_position;
}

webm::Status WebmIoReader::Read(std::size_t count, std::uint8_t* buffer, std::uint64_t* done) {
  *done = 0;
  if (m_failed) return webm::Status(kStreamError);
  int result = m_io.read(buffer, count, m_io.userData);
  if (result < 0) {
    m_failed = true;
    return webm::Status(kStreamError);
  }
  if (result == 1) {
    *done = count;
    m_position += count;
    m_reached = std::max(m_reached, m_position);
    return webm::Status(webm::Status::kOkCompleted);
  }
  // The end of the stream: measure how much of the request arrived.
  int64_t now = m_io.tell(m_io.userData);
  uint64_t got =
      now > static_cast<int64_t>(m_position) ? static_cast<uint64_t>(now) - m_position : 0;
  got = std::min<uint64_t>(got, count);
  m_position += got;
  m_reached = std::max(m_reached, m_position);
  *done = got;
  return webm::Status(got > 0 ? webm::Status::kOkPartial : webm::Status::kEndOfFile);
}

webm::Status WebmIoReader::Skip(std::uint64_t count, std::uint64_t* done) {
  *done = 0;
  if (m_failed) return webm::Status(kStreamError);
  uint64_t target = m_position + count;
  if (target >= m_position && target <= kMaxSeekPosition && SeekTo(target)) {
    *done = count;
    return webm::Status(webm::Status::kOkCompleted);
  }
  uint8_t scratch[kDiscardChunk];
  webm::Status status =
      Read(static_cast<size_t>(std::min<uint64_t>(count, sizeof scratch)), scratch, done);
  if (status.completed_ok() && *done < count) return webm::Status(webm::Status::kOkPartial);
  return status;
}

bool WebmIoReader::SeekTo(uint64_t position) {
  if (m_failed || position > kMaxSeekPosition) return false;
  // A refused seek does not set m_failed, so Skip can still fall back to reading.
  if (m_io.seek(static_cast<int64_t>(position), 0, m_io.userData) != 0) return false;
  m_position = position;
  m_reached = std::max(m_reached, m_position);
  return true;
}

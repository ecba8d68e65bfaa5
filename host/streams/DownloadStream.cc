#include "streams/DownloadStream.h"

#include <algorithm>
#include <cstring>

void DownloadStream::Feed(const void* data, size_t size) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Bytes fed after the end are dropped, so a size already reported stays true.
    if (m_finished || m_failed) return;
    auto* bytes = static_cast<const uint8_t*>(data);
    m_data.insert(m_data.end(), bytes, bytes + size);
  }
  m_changed.notify_all();
}

void DownloadStream::Finish() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
  }
  m_changed.notify_all();
}

void DownloadStream::Fail() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failed = true;
  }
  m_changed.notify_all();
}

int64_t DownloadStream::FedSize() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int64_t>(m_data.size());
}

bool DownloadStream::IsReaderWaiting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waiting > 0;
}

// A waiter counts until it has run again, which a loaded machine may delay
// well past the Finish or Fail that released it: it is starved only while
// nothing it could wake for has happened.
bool DownloadStream::IsStarved() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waiting > 0 && !m_finished && !m_failed &&
         m_wantedEnd > static_cast<int64_t>(m_data.size());
}

template <class Ready>
void DownloadStream::WaitUntil(std::unique_lock<std::mutex>& lock, int64_t wantedEnd, Ready ready) {
  if (m_failed || m_finished || ready()) return;
  ++m_waiting;
  m_wantedEnd = wantedEnd;
  m_changed.wait(lock, [&] { return m_failed || m_finished || ready(); });
  --m_waiting;
}

int32_t DownloadStream::ReadAt(int64_t position, uint8_t* buffer, int32_t count) {
  std::unique_lock<std::mutex> lock(m_mutex);
  int64_t wanted = position + count;
  WaitUntil(lock, wanted, [&] { return static_cast<int64_t>(m_data.size()) >= wanted; });
  if (m_failed) return -1;
  int64_t size = static_cast<int64_t>(m_data.size());
  if (position >= size) return 0;
  // With 100 bytes in a finished stream, reading 20 at position 90 gives min(20, 10) = 10.
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - position));
  std::memcpy(buffer, m_data.data() + position, static_cast<size_t>(n));
  return n;
}

int32_t DownloadStream::WaitForByte(int64_t position) {
  std::unique_lock<std::mutex> lock(m_mutex);
  WaitUntil(lock, position + 1, [&] { return static_cast<int64_t>(m_data.size()) > position; });
  if (m_failed) return -1;
  return position < static_cast<int64_t>(m_data.size()) ? 1 : 0;
}

int64_t DownloadStream::TotalSize() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Never ready by itself: only Finish or Fail ends this wait.
  WaitUntil(lock, INT64_MAX, [] { return false; });
  if (m_failed) return -1;
  return static_cast<int64_t>(m_data.size());
}

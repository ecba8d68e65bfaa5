// DownloadStream: a stream whose bytes arrive while it is read. Feed() appends
// bytes; Finish() fixes the end; Fail() makes every later read fail.
//
// Read, Seek and GetSize block until they can answer: a read until the bytes
// it asks for have been fed or the stream has finished (then a short count at
// the real end) or failed (-1). Tell never blocks. Feed, Finish and Fail may
// be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "streams/HostStream.h"

class VESK_API DownloadStream final : public HostStream {
 public:
  DownloadStream() = default;

  void Feed(const void* data, size_t size);
  void Finish();
  void Fail();
  // Bytes fed so far.
  int64_t FedSize();
  // True while a reader is blocked waiting for bytes (for tests).
  bool IsReaderWaiting();
  // True while a reader waits for bytes beyond those fed so far and the
  // stream is neither finished nor failed (for tests: the reader has used up
  // what arrived and nothing will wake it).
  bool IsStarved();

 protected:
  int32_t ReadAt(int64_t position, uint8_t* buffer, int32_t count) override;
  int32_t WaitForByte(int64_t position) override;
  int64_t TotalSize() override;

 private:
  // Waits until `ready` holds, the stream finished or it failed.
  // `wantedEnd`: the stream size that would satisfy the waiter.
  template <class Ready>
  void WaitUntil(std::unique_lock<std::mutex>& lock, int64_t wantedEnd, Ready ready);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<uint8_t> m_data;  // guarded by m_mutex
  bool m_finished = false;      // guarded by m_mutex
  bool m_failed = false;        // guarded by m_mutex
  int32_t m_waiting = 0;        // guarded by m_mutex
  int64_t m_wantedEnd = 0;      // guarded by m_mutex; of the current waiter
};

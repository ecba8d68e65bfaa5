// VpxAlphaThread: decodes a chunk's alpha data with the alpha decoder on a
// thread of its own while the decode thread decodes the main data, so that a
// picture with alpha costs about the longer of the two decodes rather than
// their sum. The two libvpx contexts are independent; the alpha context is
// touched only by this thread between Begin() and Finish(), and only by the
// caller otherwise.
//
// Used by one thread (the decode thread); not copyable. The context must
// outlive Stop().
#pragma once

#include <vpx/vpx_decoder.h>

#include <atomic>
#include <cstdint>

#include "ZemSemaphore.h"
#include "ZemThread.h"

class VpxAlphaThread {
 public:
  VpxAlphaThread() = default;
  ~VpxAlphaThread() { Stop(); }
  VpxAlphaThread(const VpxAlphaThread&) = delete;
  VpxAlphaThread& operator=(const VpxAlphaThread&) = delete;

  // Starts the thread for `context`; false when no thread could be started
  // (the caller then decodes the alpha data itself).
  bool Start(vpx_codec_ctx_t* context);
  // Waits for a decode still under way, then ends the thread.
  void Stop();
  bool IsRunning() const { return m_thread.IsJoinable(); }

  // Begins decoding `size` bytes at `data`, which stay valid until Finish().
  void Begin(const uint8_t* data, uint32_t size);
  // Waits for the decode begun last; true when it succeeded.
  bool Finish();

 private:
  void Run();

  vpx_codec_ctx_t* m_context = nullptr;
  // The job: written by the caller before m_begin, read by the thread after.
  const uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
  // The result: written by the thread before m_done, read by the caller after.
  bool m_ok = false;
  bool m_pending = false;  // caller only
  std::atomic<bool> m_stop{false};
  Semaphore m_begin;
  Semaphore m_done;
  ZemThread m_thread;
};

// Dav1dAlphaThread: runs the alpha step of an AV1 track's chunk on a thread of
// its own while the decode thread decodes the main data, so that a picture
// with alpha costs about the longer of the two decodes rather than their sum.
// The job (Dav1dPictureDecoder's alpha decode) touches only the alpha decoder
// and its pictures, which the caller leaves alone between Begin() and
// Finish().
//
// Used by one thread (the decode thread); not copyable. The job's context
// must outlive Stop().
#pragma once

#include <atomic>
#include <cstdint>

#include "ZemSemaphore.h"
#include "ZemThread.h"

class Dav1dAlphaThread {
 public:
  // Decodes `size` bytes at `data` with the alpha decoder of `context`.
  using Job = bool (*)(void* context, const uint8_t* data, uint32_t size);

  Dav1dAlphaThread() = default;
  ~Dav1dAlphaThread() { Stop(); }
  Dav1dAlphaThread(const Dav1dAlphaThread&) = delete;
  Dav1dAlphaThread& operator=(const Dav1dAlphaThread&) = delete;

  // Starts the thread; false when no thread could be started (the caller
  // then runs the job itself).
  bool Start(Job job, void* context);
  // Waits for a job still under way, then ends the thread.
  void Stop();
  bool IsRunning() const { return m_thread.IsJoinable(); }

  // Begins the job on `size` bytes at `data`, which stay valid until Finish().
  void Begin(const uint8_t* data, uint32_t size);
  // Waits for the job begun last; its result.
  bool Finish();

 private:
  void Run();

  Job m_job = nullptr;
  void* m_context = nullptr;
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

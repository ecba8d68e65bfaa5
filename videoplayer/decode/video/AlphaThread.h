// AlphaThread: runs the alpha step of a chunk (a job) on a thread of its own
// while the decode thread decodes the main data, so that a picture with alpha
// costs about the longer of the two decodes rather than their sum. The job
// touches only the alpha decoder and its pictures, which the caller leaves
// alone between Begin() and Finish(). VpxAlphaThread and Dav1dAlphaThread are
// the codecs' jobs and names over it.
//
// Used by one thread (the decode thread); not copyable. The job's context
// must outlive Stop().
#pragma once

#include <atomic>
#include <cstdint>

#include "ZemSemaphore.h"
#include "ZemThread.h"

class AlphaThread {
 public:
  // Decodes `size` bytes at `data` with the alpha decoder of `context`.
  using Job = bool (*)(void* context, const uint8_t* data, uint32_t size);

  // `threadName` and `zone` (string literals) name the thread and its
  // profiler zone.
  AlphaThread(const char* threadName, const char* zone) : m_threadName(threadName), m_zone(zone) {}
  ~AlphaThread() { Stop(); }
  AlphaThread(const AlphaThread&) = delete;
  AlphaThread& operator=(const AlphaThread&) = delete;

  // Starts the thread; false when no thread could be started (the caller
  // then runs the job itself).
  bool Start(Job job, void* context);
  // Waits for a job still under way, then ends the thread.
  void Stop();
  bool IsRunning() const { return m_thread.IsJoinable(); }

  // Begins the job on `size` bytes at `data`, which stay valid until Finish().
  void Begin(const uint8_t* data, uint32_t size);
  // Waits for the job begun last; its result (false when none was begun).
  bool Finish();

 private:
  void Run();

  const char* m_threadName;
  const char* m_zone;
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

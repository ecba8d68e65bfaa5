// ProgressSignal: a count of changes in a player's pipeline that the worker
// threads bump (through the queues and the reader) and that the main thread
// can wait on when the host asks it to wait for the pipeline (the offline
// mode of VideoController::WaitUntilReady). Notify is cheap while nobody
// waits: one atomic increment and one atomic load, no lock.
//
// Threads: Notify from any thread; WaitForChange from one waiting thread at
// a time (the engine's main thread).
//
// A waiter announces itself (m_waiters) before it reads the count, and a
// notifier bumps the count before it reads m_waiters, both sequentially
// consistent: either the waiter sees the new count, or the notifier sees the
// waiter and wakes it under the mutex, so no change is missed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ProgressSignal {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressSignal() = default;
  ProgressSignal(const ProgressSignal&) = delete;
  ProgressSignal& operator=(const ProgressSignal&) = delete;

  // Something changed: wakes a waiter, if any.
  void Notify();
  // The number of changes so far.
  uint64_t GetCount() const { return m_count.load(); }
  // Waits until the count differs from `seen` or `deadline` has passed
  // (real time); true when it changed.
  bool WaitForChange(uint64_t seen, Clock::time_point deadline);

 private:
  std::atomic<uint64_t> m_count{0};
  std::atomic<uint32_t> m_waiters{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

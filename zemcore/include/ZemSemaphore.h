// Semaphore: a wake-up signal with at most one pending wake-up (count 0,
// maximum 1). Any number of Signal() calls before a Wait() wake one waiter
// once; every waiter re-tests its condition after waking.
#pragma once

#include <condition_variable>
#include <mutex>

class Semaphore {
 public:
  Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Signal() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_signalled = true;
    }
    m_condition.notify_one();
  }

  // Waits without time-out; true once signalled.
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [this] { return m_signalled; });
    m_signalled = false;
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_signalled = false;
};

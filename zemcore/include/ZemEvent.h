// ZemEvent: a count of changes that threads block on instead of polling. A
// waiter reads Count(), tests its condition, and if it must wait, waits until
// the count has moved past what it read; Notify() moves the count and wakes
// every waiter. A Notify() between the read and the wait is never lost, and
// any number of waiters may share one event.
//
// Threads: any. Notify() never blocks beyond the event's own short lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ZemEvent {
 public:
  ZemEvent() = default;
  ZemEvent(const ZemEvent&) = delete;
  ZemEvent& operator=(const ZemEvent&) = delete;

  uint64_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
  }

  void Notify() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_count;
    }
    m_condition.notify_all();
  }

  // Returns once the count differs from `seen`.
  void WaitPast(uint64_t seen) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [&] { return m_count != seen; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  uint64_t m_count = 0;  // guarded by m_mutex
};

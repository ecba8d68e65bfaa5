// ZemEvent: a count of changes that threads block on instead of polling. A
// waiter reads Count(), tests its condition, and if it must wait, waits until
// the count has moved past what it read; Notify() moves the count and wakes
// every waiter. A Notify() between the read and the wait is never lost, and
// any number of waiters may share one event.
//
// Threads: any. Notify() is cheap while nobody waits (one atomic increment
// and one atomic load, no lock), so producers may notify on every change.
//
// A waiter announces itself (m_waiters) before it tests the count, and a
// notifier bumps the count before it reads m_waiters, both sequentially
// consistent: either the waiter sees the new count, or the notifier sees the
// waiter and wakes it after taking the mutex the waiter holds until it waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ZemEvent {
 public:
  using Clock = std::chrono::steady_clock;

  ZemEvent() = default;
  ZemEvent(const ZemEvent&) = delete;
  ZemEvent& operator=(const ZemEvent&) = delete;

  uint64_t Count() const { return m_count.load(); }

  void Notify() {
    m_count.fetch_add(1);
    if (m_waiters.load() == 0) return;
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_condition.notify_all();
  }

  // Returns once the count differs from `seen`.
  void WaitPast(uint64_t seen) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiters.fetch_add(1);
    m_condition.wait(lock, [&] { return m_count.load() != seen; });
    m_waiters.fetch_sub(1);
  }

  // As WaitPast, but returns at `deadline` (real time) at the latest; true
  // when the count moved.
  bool WaitPastUntil(uint64_t seen, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiters.fetch_add(1);
    const bool moved =
        m_condition.wait_until(lock, deadline, [&] { return m_count.load() != seen; });
    m_waiters.fetch_sub(1);
    return moved;
  }

 private:
  std::atomic<uint64_t> m_count{0};
  std::atomic<uint32_t> m_waiters{0};
  std::mutex m_mutex;  // orders a notifier's wake-up after a waiter's test
  std::condition_variable m_condition;
};

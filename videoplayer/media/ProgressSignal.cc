#include "media/ProgressSignal.h"

void ProgressSignal::Notify() {
  m_count.fetch_add(1);
  if (m_waiters.load() == 0) return;
  // Taking the mutex orders this wake-up after a waiter's test of the count.
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_changed.notify_all();
}

bool ProgressSignal::WaitForChange(uint64_t seen, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_waiters.fetch_add(1);
  bool changed =
      m_changed.wait_until(lock, deadline, [&] { return m_count.load() != seen; });
  m_waiters.fetch_sub(1);
  return changed;
}

#include "demux/StreamClaim.h"

#include "ZemEvent.h"
#include "ZemMutex.h"
#include "vesk.h"

// Made on first use, on a reader thread, and kept until the module unloads.
ZemMutex& StreamClaim::ListMutex() {
  static ZemMutex s_listMutex("StreamClaim", "s_listMutex", 0);
  return s_listMutex;
}

// Like the list's mutex, kept until the module unloads.
ZemEvent& StreamClaim::Released() {
  static ZemEvent s_released;
  return s_released;
}

void StreamClaim::WakeWaiters() { Released().Notify(); }

bool StreamClaim::Acquire(const std::atomic<bool>& stop) {
  for (;;) {
    const uint64_t seen = Released().Count();  // before the test: no release is missed
    if (stop) return false;
    if (TryTake()) return true;
    Released().WaitPast(seen);
  }
}

bool StreamClaim::TryTake() {
  ZemScopedLock lock(ListMutex());
  for (StreamClaim* claim = s_held; claim != nullptr; claim = claim->m_next) {
    if (claim->m_stream == m_stream) return false;
  }
  m_next = s_held;
  s_held = this;
  m_held = true;
  return true;
}

void StreamClaim::Release() {
  if (!m_held) return;
  ZemScopedLock lock(ListMutex());
  StreamClaim** link = &s_held;
  while (*link != this) link = &(*link)->m_next;
  *link = m_next;
  m_next = nullptr;
  m_held = false;
  lock.Release();
  WakeWaiters();
}

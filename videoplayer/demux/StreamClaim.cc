#include "demux/StreamClaim.h"

#include "ZemMutex.h"
#include "vesk.h"

namespace {

// Made on first use, on a reader thread, and kept until the module unloads.
ZemMutex& ListMutex() {
  static ZemMutex mutex("StreamClaim", "s_mutex", 0);
  return mutex;
}

StreamClaim* g_held = nullptr;  // the held claims, newest first; guarded by ListMutex()

}  // namespace

bool StreamClaim::Acquire(const std::atomic<bool>& stop) {
  while (!stop) {
    if (TryTake()) return true;
    ZemThreadSleep(1);
  }
  return false;
}

bool StreamClaim::TryTake() {
  ZemScopedLock lock(ListMutex());
  for (StreamClaim* claim = g_held; claim != nullptr; claim = claim->m_next) {
    if (claim->m_stream == m_stream) return false;
  }
  m_next = g_held;
  g_held = this;
  m_held = true;
  return true;
}

void StreamClaim::Release() {
  if (!m_held) return;
  ZemScopedLock lock(ListMutex());
  StreamClaim** link = &g_held;
  while (*link != this) link = &(*link)->m_next;
  *link = m_next;
  m_next = nullptr;
  m_held = false;
}

// ZemMutex: a recursive lock registered with the engine under the class and
// member that own it, for its lifetime; ZemScopedLock holds one for a scope.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <thread>

#include "vesk.h"

class ZemMutex {
 public:
  ZemMutex(const char* className, const char* memberName, uint32_t spinCount)
      : m_className(className), m_memberName(memberName) {
    ZemRegisterMutex(this, className, memberName, spinCount);
  }
  ~ZemMutex() { ZemUnregisterMutex(this); }
  ZemMutex(const ZemMutex&) = delete;
  ZemMutex& operator=(const ZemMutex&) = delete;

  void Lock() {
    m_section.lock();
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++m_depth;
  }
  void Unlock() {
    assert(IsHeldByCurrentThread());
    if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_section.unlock();
  }

  // For `..._Locked` functions: true when the calling thread holds the lock.
  bool IsHeldByCurrentThread() const {
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  const char* GetClassName() const { return m_className; }
  const char* GetMemberName() const { return m_memberName; }

 private:
  std::recursive_mutex m_section;
  const char* m_className;
  const char* m_memberName;
  std::atomic<std::thread::id> m_owner{};
  int32_t m_depth = 0;  // guarded by m_section
};

// Locks on construction; unlocks on destruction unless Release() was called.
class ZemScopedLock {
 public:
  explicit ZemScopedLock(ZemMutex& mutex) : m_mutex(&mutex) { m_mutex->Lock(); }
  ~ZemScopedLock() {
    if (!m_released) m_mutex->Unlock();
  }
  ZemScopedLock(const ZemScopedLock&) = delete;
  ZemScopedLock& operator=(const ZemScopedLock&) = delete;

  // Unlocks now; the destructor then does nothing.
  void Release() {
    if (!m_released) {
      m_released = true;
      m_mutex->Unlock();
    }
  }

 private:
  ZemMutex* m_mutex;
  bool m_released = false;
};

#define ZEM_ASSERT_HELD(mutex) assert((mutex).IsHeldByCurrentThread())

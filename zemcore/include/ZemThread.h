// ZemThread: runs a member function of an object on a new thread and joins it.
// The thread names itself `name` (cut to 15 bytes) before the function runs,
// so top -H, gdb and profilers show its role.
//
// Movable, not copyable. A ZemThread that holds a thread is joinable; its
// owner must Join() it before destroying or reassigning it (as with
// std::thread, doing otherwise ends the process). When the start record cannot
// be allocated or the thread cannot be created, the ZemThread is not joinable
// and the function never runs.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <exception>

#include "ZEMMemory.h"
#include "ZemThreadName.h"

class ZemThread {
 public:
  ZemThread() = default;

  template <class C>
  ZemThread(void (C::*function)(), C* object, const char* name) {
    auto* params = ZemNewTracked<Params<C>>("ZemThread::params", "zemcore/include/ZemThread", 97,
                                            function, object, name);
    if (params == nullptr) return;
    pthread_t handle;
    if (pthread_create(&handle, nullptr, &Params<C>::Run, params) != 0) {
      delete params;
      return;
    }
    m_handle = handle;
    m_id = NextId();
  }

  ZemThread(ZemThread&& other) noexcept : m_handle(other.m_handle), m_id(other.m_id) {
    other.m_handle = 0;
    other.m_id = 0;
  }

  ZemThread& operator=(ZemThread&& other) noexcept {
    if (IsJoinable()) std::terminate();
    m_handle = other.m_handle;
    m_id = other.m_id;
    other.m_handle = 0;
    other.m_id = 0;
    return *this;
  }

  ZemThread(const ZemThread&) = delete;
  ZemThread& operator=(const ZemThread&) = delete;

  ~ZemThread() {
    if (IsJoinable()) std::terminate();
  }

  bool IsJoinable() const { return m_handle != 0; }

  // A process-unique id, 0 when not joinable.
  uint32_t GetId() const { return m_id; }

  // Waits until the thread has ended; false when there was no thread.
  bool Join() {
    if (!IsJoinable()) return false;
    bool ok = pthread_join(m_handle, nullptr) == 0;
    m_handle = 0;
    m_id = 0;
    return ok;
  }

 private:
  template <class C>
  struct Params : ZemTrackedObject {
    Params(void (C::*f)(), C* o, const char* n) : function(f), object(o) {
      ZemFitThreadName(n, name);
    }
    static void* Run(void* raw) {
      auto* self = static_cast<Params*>(raw);
      ZemSetCurrentThreadName(self->name);
      void (C::*f)() = self->function;
      C* o = self->object;
      delete self;
      (o->*f)();
      return nullptr;
    }
    void (C::*function)();
    C* object;
    char name[kZemThreadNameMax + 1];
  };

  static uint32_t NextId() {
    static std::atomic<uint32_t> next{1};
    uint32_t id = next.fetch_add(1);
    return id != 0 ? id : next.fetch_add(1);
  }

  pthread_t m_handle = 0;
  uint32_t m_id = 0;
};

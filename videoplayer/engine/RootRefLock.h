// RootRefLock<B>: the third level of the engine object templates (B is
// VeskWeakAdapter<T>). Adds the reference count after the weak site and the
// IRoot operations that manage the object's life. See docs/engine-objects.md.
//
// The count is a plain integer: Lock and Unlock run on the script thread only
// (script calls and engine frames); worker threads use the objects they were
// handed without locking them. The object lives in memory from
// VeskInternalCreate and returns it itself in Destroy.
#pragma once

#include <utility>

#include "engine/RootQIImpl.h"
#include "vesk.h"

template <class B>
class RootRefLock : public RootQIImpl<B> {
  using T = typename B::Wrapped;

 public:
  // Counts the instance with the engine (skipped without a class registry)
  // and starts with the creator's reference.
  template <class... Args>
  explicit RootRefLock(Args&&... args) : RootQIImpl<B>(std::forward<Args>(args)...) {
    m_count = 0;
    if (VeClasses != nullptr) VeClasses->CountInstance(RootRefLock::GetIdentity(), +1, 0);
    m_count = 1;
  }

  void Lock() override { ++m_count; }
  void Unlock() override {
    if (m_count-- == 1) OnFinalUnlock();
  }
  intptr_t Reserved() override { return 0; }
  int32_t GetLockCount() override { return m_count; }
  IRoot* GetIdentity() override { return static_cast<IRoot*>(static_cast<T*>(this)); }

  // Runs the whole destructor chain, then returns the memory to the engine.
  void Destroy() override {
    void* block = dynamic_cast<void*>(this);
    this->~RootRefLock();
    VeskInternalFreeObject(block);
  }

  // Called when the last reference goes.
  virtual void OnFinalUnlock() { Destroy(); }

  virtual ~RootRefLock() {
    if (VeClasses != nullptr) VeClasses->CountInstance(RootRefLock::GetIdentity(), -1, 0);
  }

 protected:
  int32_t m_count;
};

// RootRefLockWR<T>: the engine object made of a plain class T. Layout: T, the
// IWeakObject part with its weak-reference site, the reference count. See
// docs/engine-objects.md.
//
// It answers IWeakObject itself and, when the last reference goes, tells every
// weak reference (newest first) before the object dies. A notified party may
// lock the object again, which keeps it alive.
#pragma once

#include <utility>

#include "engine/EngineIds.h"
#include "engine/RootRefLock.h"
#include "engine/VeskWeakAdapter.h"

template <class T>
class RootRefLockWR final : public RootRefLock<VeskWeakAdapter<T>> {
  using Base = RootRefLock<VeskWeakAdapter<T>>;

 public:
  template <class... Args>
  explicit RootRefLockWR(Args&&... args) : Base(std::forward<Args>(args)...) {}

  const ClassInfo* GetClassInfo() override { return T::GetClassInfo(); }

  bool QueryInterface(const Ve::IID& iid, void** out, int32_t flag) override {
    if (iid.IsEqual(WeakObjectIID())) {
      *out = static_cast<IWeakObject*>(this);
      this->Lock();
      return true;
    }
    return Base::QueryInterface(iid, out, flag);
  }

  void Unlock() override {
    if (--this->m_count != 0) return;
    for (;;) {
      if (this->m_weakRefs.empty()) {
        this->OnFinalUnlock();
        return;
      }
      // A temporary reference keeps the object alive while it is announced.
      this->m_count = 1;
      while (!this->m_weakRefs.empty()) {
        IWeakRef* ref = this->m_weakRefs.back();
        this->m_weakRefs.pop_back();
        ref->OnTargetDestroyed(static_cast<IWeakObject*>(this));
      }
      // References added during the notifications are handled the same way;
      // a party that locked the object keeps it.
      if (--this->m_count != 0) return;
    }
  }
};

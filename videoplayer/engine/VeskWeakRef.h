// Weak references to engine objects: a VeskWeakRef<I> names an object without
// keeping it alive and is cleared when the object dies. The target must offer
// IWeakObject, else the reference stays empty. Script thread only. Not copied.
// See docs/engine-objects.md.
#pragma once

#include "engine/EngineIds.h"
#include "vesk.h"

class VeskWeakRefBase : public IWeakRef {
 public:
  VeskWeakRefBase() = default;
  VeskWeakRefBase(const VeskWeakRefBase&) = delete;
  VeskWeakRefBase& operator=(const VeskWeakRefBase&) = delete;

  // The target is dying: forget it without calling back into it.
  void OnTargetDestroyed(IWeakObject*) override { m_target = nullptr; }

 protected:
  void* m_target = nullptr;  // the referenced interface, not locked
};

template <class I>
class VeskWeakRef : public VeskWeakRefBase {
 public:
  VeskWeakRef() = default;
  virtual ~VeskWeakRef() { Detach(); }

  // Detaches from the current target, then attaches to `target` (may be null).
  void Set(I* target) {
    Detach();
    if (target == nullptr) return;
    IWeakObject* weak = WeakObjectOf(target);
    if (weak == nullptr) return;
    weak->AddWeakRef(this);
    m_target = target;
    weak->Unlock();
  }

  I* Get() const { return static_cast<I*>(m_target); }

 private:
  static IWeakObject* WeakObjectOf(I* target) {
    void* weak = nullptr;
    if (!target->QueryInterface(WeakObjectIID(), &weak, 1)) return nullptr;
    return static_cast<IWeakObject*>(weak);
  }

  void Detach() {
    I* target = Get();
    if (target == nullptr) return;
    if (IWeakObject* weak = WeakObjectOf(target)) {
      weak->RemoveWeakRef(this);
      weak->Unlock();
    }
    m_target = nullptr;
  }
};

// RootQIImpl<B>: the second level of the engine object templates (B is
// VeskWeakAdapter<T>). Answers interface queries through the engine's class
// registry over T's class description. See docs/engine-objects.md.
#pragma once

#include <utility>

#include "vesk.h"

template <class B>
class RootQIImpl : public B {
 public:
  template <class... Args>
  explicit RootQIImpl(Args&&... args) : B(std::forward<Args>(args)...) {}

  // On success `*out` holds a locked pointer to the interface; otherwise the
  // registry's false with `*out` as the registry left it.
  bool QueryInterface(const Ve::IID& iid, void** out, int32_t flag) override {
    if (VeClasses == nullptr) return false;
    using T = typename B::Wrapped;
    IRoot* self = static_cast<IRoot*>(static_cast<T*>(this));
    return VeClasses->QueryInterfaceFor(self, iid, out, this->T::GetClassInfo(), flag);
  }
};

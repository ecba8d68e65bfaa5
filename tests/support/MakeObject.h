// MakeObject<T>(args...): an engine object made of the plain class T as the
// module makes its own (RootRefLockWR: reference count, weak references),
// in a block of the engine's tracked allocator. The reference it returns is
// the caller's; the last Unlock destroys the object. No GoogleTest here: the
// benchmarks use it too.
#pragma once

#include <new>
#include <utility>

#include "engine/RootRefLockWR.h"
#include "vesk.h"

namespace test {

template <class T, class... Args>
RootRefLockWR<T>* MakeObject(Args&&... args) {
  void* block = VeskInternalCreate(sizeof(RootRefLockWR<T>), "test/MakeObject");
  return new (block) RootRefLockWR<T>(std::forward<Args>(args)...);
}

}  // namespace test

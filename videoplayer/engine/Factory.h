// Factory<T>: the Factory of an exposed class T, the function the engine
// calls to make instances. T provides `static const ClassInfo* StaticClassInfo()`
// and is default-constructible; the instance is a RootRefLockWR<T> in memory
// from VeskInternalCreate, tagged with the class id's name. See
// docs/engine-objects.md.
#pragma once

#include <new>

#include "engine/RootRefLockWR.h"
#include "vesk.h"

// On success `*out` holds the only reference, to the interface `iid`. A class
// that does not offer `iid` makes nothing: the new object is destroyed again.
// An exception from T's constructor passes after the memory is returned.
template <class T>
bool Factory(const Ve::IID& iid, void** out) {
  const ClassInfo* info = T::StaticClassInfo();
  void* block = VeskInternalCreate(sizeof(RootRefLockWR<T>), info->clsid->GetName());
  if (block == nullptr) return false;
  RootRefLockWR<T>* object;
  try {
    object = new (block) RootRefLockWR<T>();
  } catch (...) {
    VeskInternalFreeObject(block);
    throw;
  }
  bool found = object->QueryInterface(iid, out, 0);
  object->Unlock();  // the caller's reference is the one the query took
  return found;
}

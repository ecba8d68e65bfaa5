// HostObject<I>: the stand-in host's own engine objects (textures, streams):
// an interface I (IRoot first) with reference counting, interface queries
// through the class registry, IWeakObject with weak references told newest
// first when the last reference goes, and instance counting (from
// MakeHostObject to Destroy). The memory
// comes from VeskInternalCreate (see MakeHostObject) and is returned in
// Destroy. Script thread only, like every engine object's count.
//
// A class derives from HostObject<I> and implements GetClassInfo.
#pragma once

#include <new>
#include <utility>
#include <vector>

#include "vesk.h"

template <class I>
class HostObject : public I, public IWeakObject {
 public:
  HostObject() = default;
  virtual ~HostObject() = default;
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  bool QueryInterface(const Ve::IID& iid, void** out, int32_t flag) override {
    static const Ve::IID weakObject("IWeakObject");
    if (iid.IsEqual(weakObject)) {
      *out = static_cast<IWeakObject*>(this);
      Lock();
      return true;
    }
    return VeClasses != nullptr &&
           VeClasses->QueryInterfaceFor(Identity(), iid, out, Identity()->GetClassInfo(), flag);
  }
  void Lock() override { ++m_count; }
  void Unlock() override {
    if (--m_count != 0) return;
    while (!m_weakRefs.empty()) {
      m_count = 1;  // alive while the references are told
      while (!m_weakRefs.empty()) {
        IWeakRef* ref = m_weakRefs.back();
        m_weakRefs.pop_back();
        ref->OnTargetDestroyed(this);
      }
      if (--m_count != 0) return;  // a told party locked it again
    }
    Destroy();
  }
  intptr_t Reserved() override { return 0; }
  int32_t GetLockCount() override { return m_count; }
  IRoot* GetIdentity() override { return Identity(); }
  void Destroy() override {
    if (VeClasses != nullptr) VeClasses->CountInstance(Identity(), -1, 0);
    void* block = dynamic_cast<void*>(this);
    this->~HostObject();
    VeskInternalFreeObject(block);
  }

  void AddWeakRef(IWeakRef* ref) override { m_weakRefs.push_back(ref); }
  void RemoveWeakRef(IWeakRef* ref) override {
    for (auto it = m_weakRefs.begin(); it != m_weakRefs.end(); ++it) {
      if (*it == ref) {
        m_weakRefs.erase(it);
        return;
      }
    }
  }

 private:
  IRoot* Identity() { return static_cast<IRoot*>(static_cast<I*>(this)); }

  int32_t m_count = 1;  // the creator's reference
  std::vector<IWeakRef*> m_weakRefs;
};

// Makes a T in memory from VeskInternalCreate under `tag`; on success `*out`
// holds the only reference, to the interface `iid`.
template <class T>
bool MakeHostObject(const char* tag, const Ve::IID& iid, void** out) {
  void* block = VeskInternalCreate(sizeof(T), tag);
  if (block == nullptr) return false;
  T* object;
  try {
    object = new (block) T();
  } catch (...) {
    VeskInternalFreeObject(block);
    throw;
  }
  // Counted once complete: the count asks the object for its class.
  if (VeClasses != nullptr) VeClasses->CountInstance(object->GetIdentity(), +1, 0);
  bool found = object->QueryInterface(iid, out, 0);
  object->Unlock();
  return found;
}

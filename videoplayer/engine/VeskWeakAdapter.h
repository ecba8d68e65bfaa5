// VeskWeakAdapter<T>: the first level of the engine object templates. Adds the
// IWeakObject part after all of T's data, with the weak-reference site (plain
// pointers, in the order added). See docs/engine-objects.md.
//
// Threads: weak-reference lists are touched only on the script thread.
#pragma once

#include <utility>

#include "TrackableContainer.h"
#include "vesk.h"

template <class T>
class VeskWeakAdapter : public T, public IWeakObject {
 public:
  using Wrapped = T;

  template <class... Args>
  explicit VeskWeakAdapter(Args&&... args)
      : T(std::forward<Args>(args)...), m_weakRefs("WeakRefSite/mRefs") {}
  // Frees the list storage; the references themselves are not told.
  ~VeskWeakAdapter() { m_weakRefs.clear(); }

  // May throw std::bad_alloc when the list cannot grow.
  void AddWeakRef(IWeakRef* ref) override { m_weakRefs.push_back(ref); }

  // Removes the first entry equal to `ref`; nothing when it is absent.
  void RemoveWeakRef(IWeakRef* ref) override {
    for (IWeakRef** it = m_weakRefs.begin(); it != m_weakRefs.end(); ++it) {
      if (*it == ref) {
        m_weakRefs.erase(it);
        return;
      }
    }
  }

  size_t WeakRefCount() const { return m_weakRefs.size(); }

 protected:
  TrackedVector<IWeakRef*> m_weakRefs;
};

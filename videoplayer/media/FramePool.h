// FramePool<T>: the free list of one frame type, guarded by its owner's
// m_poolMutex (the owner passes it in, since one mutex guards all of an
// owner's pools).
//
// Acquire reuses the newest free frame of the requested geometry and
// allocates a new one otherwise, so a change of picture size never hands out
// a frame that is too small. Markers (YuvFrame of width 0) are released
// instead of pooled. Frames are never freed while the pool lives; the
// destructor releases every free frame.
#pragma once

#include <vector>

#include "media/Metadata.h"
#include "ZemMutex.h"

template <class T>
class FramePool {
 public:
  // The free list's room for a working set is taken up front, so returning
  // frames during playback does not allocate.
  explicit FramePool(ZemMutex& poolMutex) : m_poolMutex(poolMutex) { m_free.reserve(64); }
  ~FramePool() {
    for (T* frame : m_free) ZEMFreeWithTracking(frame);
  }
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // Null when a new frame was needed and could not be allocated.
  T* Acquire(typename T::Geometry geometry) {
    ZemScopedLock lock(m_poolMutex);
    for (auto it = m_free.rbegin(); it != m_free.rend(); ++it) {
      if ((*it)->Matches(geometry)) {
        T* frame = *it;
        m_free.erase(std::next(it).base());
        return frame;
      }
    }
    return T::Allocate(geometry);
  }

  void Return(T* frame) {
    if (frame->IsMarker()) {
      ZEMFreeWithTracking(frame);
      return;
    }
    ZemScopedLock lock(m_poolMutex);
    m_free.push_back(frame);
  }

  size_t FreeCount() const {
    ZemScopedLock lock(m_poolMutex);
    return m_free.size();
  }

 private:
  ZemMutex& m_poolMutex;
  std::vector<T*> m_free;
};

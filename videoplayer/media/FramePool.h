// FramePool<T>: the free list of one frame type, guarded by its owner's
// m_poolMutex (the owner passes it in, since one mutex guards all of an
// owner's pools).
//
// Acquire reuses the newest free frame of the requested geometry and
// allocates a new one otherwise, so a change of picture size never hands out
// a frame that is too small. Markers (YuvFrame of width 0) are released
// instead of pooled. The destructor releases every free frame.
//
// Sizes: the geometry of the latest Acquire is the current one. Free frames
// of other geometries are released, but for the newest `otherSizeFrames` of
// them (a frame returning when that many are free already is released at
// once). A new frame is made only when every frame of its geometry is out,
// so the frames of the current geometry never outnumber the most that were
// out at once, and the pool's memory follows the queues' limits however
// many sizes a stream has. A pool made with kEverySize keeps every frame
// (for blocks whose few sizes alternate all the time).
#pragma once

#include <cstddef>
#include <vector>

#include "ZemMutex.h"
#include "media/Metadata.h"

template <class T>
class FramePool {
 public:
  static constexpr size_t kEverySize = ~size_t{0};

  // The free list's room for a working set is taken up front, so returning
  // frames during playback does not allocate. One frame of another size
  // stays by default: a picture of the size just left (after a seek back
  // across the change) then needs no allocation.
  explicit FramePool(ZemMutex& poolMutex, size_t otherSizeFrames = 1)
      : m_poolMutex(poolMutex), m_otherSizeFrames(otherSizeFrames) {
    m_free.reserve(64);
  }
  ~FramePool() {
    for (T* frame : m_free) ZEMFreeWithTracking(frame);
  }
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // Null when a new frame was needed and could not be allocated.
  T* Acquire(typename T::Geometry geometry) {
    ZemScopedLock lock(m_poolMutex);
    m_current = geometry;
    m_hasCurrent = true;
    ReleaseOtherSizes_Locked();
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
    if (!IsCurrent_Locked(*frame) && OtherSizeCount_Locked() >= m_otherSizeFrames) {
      ZEMFreeWithTracking(frame);
      return;
    }
    m_free.push_back(frame);
  }

  size_t FreeCount() const {
    ZemScopedLock lock(m_poolMutex);
    return m_free.size();
  }

 private:
  bool IsCurrent_Locked(const T& frame) const { return !m_hasCurrent || frame.Matches(m_current); }

  size_t OtherSizeCount_Locked() const {
    size_t count = 0;
    for (T* frame : m_free) count += IsCurrent_Locked(*frame) ? 0 : 1;
    return count;
  }

  // Keeps the newest m_otherSizeFrames free frames of other geometries.
  void ReleaseOtherSizes_Locked() {
    if (m_otherSizeFrames == kEverySize) return;
    size_t kept = 0;
    for (size_t i = m_free.size(); i-- > 0;) {
      if (IsCurrent_Locked(*m_free[i]) || kept++ < m_otherSizeFrames) continue;
      ZEMFreeWithTracking(m_free[i]);
      m_free.erase(m_free.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  ZemMutex& m_poolMutex;
  const size_t m_otherSizeFrames;
  std::vector<T*> m_free;
  typename T::Geometry m_current{};  // the latest Acquire's, once m_hasCurrent
  bool m_hasCurrent = false;
};

// Tracked construction of module objects and the scoped TrackedBuffer.
//
// Every long-lived block of the module comes from the engine's tracked
// allocator under a tag naming its requester. Objects made by tracked
// construction derive from ZemTrackedObject, whose class-level operator delete
// returns their block to the tracked allocator, so an ordinary `delete` (also
// through a virtual destructor) keeps the engine's accounting exact.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "vesk.h"

class ZemTrackedObject {
 public:
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
  static void operator delete(void* block) noexcept { ZEMFreeWithTracking(block); }
  // Plain `new` would take the block from the untracked heap.
  static void* operator new(size_t) = delete;
};

// Allocates sizeof(T) under `tag` and constructs T in place. Returns null when
// the allocation fails or the constructor throws (the block is then returned).
template <class T, class... Args>
T* ZemNewTracked(const char* tag, const char* file, int32_t line, Args&&... args) {
  void* block = ZEMMallocWithTracking(static_cast<uint32_t>(sizeof(T)), tag, file, line);
  if (block == nullptr) return nullptr;
  try {
    return new (block) T(std::forward<Args>(args)...);
  } catch (...) {
    ZEMFreeWithTracking(block);
    return nullptr;
  }
}

// A scoped byte buffer from the tracked allocator. `size` is 0 and `data` null
// when the allocation failed. Not copyable.
class TrackedBuffer {
 public:
  TrackedBuffer(uint32_t bytes, const char* tag)
      : data(static_cast<uint8_t*>(
            ZEMMallocWithTracking(bytes, tag, "zemcore/include/ZEMMemory", 136))),
        size(data != nullptr ? bytes : 0) {}
  ~TrackedBuffer() { ZEMFreeWithTracking(data); }
  TrackedBuffer(const TrackedBuffer&) = delete;
  TrackedBuffer& operator=(const TrackedBuffer&) = delete;

  uint8_t* const data;
  const uint32_t size;
};

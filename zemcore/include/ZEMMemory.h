// Tracked construction of module objects, their owning pointer ZemTrackedPtr
// and the scoped TrackedBuffer.
//
// Every long-lived block of the module comes from the engine's tracked
// allocator under a tag naming its requester. Objects made by tracked
// construction derive from ZemTrackedObject, whose class-level operator delete
// returns their block to the tracked allocator, so an ordinary `delete` (also
// through a virtual destructor) keeps the engine's accounting exact.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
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

// Destroys an object made by ZemNewTracked. `delete` runs the (virtual)
// destructor of the whole object and then ZemTrackedObject's operator delete,
// which returns the block to the tracked allocator; one deleter type for
// every T, so a pointer to a concrete class converts to one to its interface.
struct ZemTrackedDelete {
  template <class T>
  void operator()(T* object) const noexcept {
    static_assert(
        std::is_base_of<ZemTrackedObject, T>::value || std::has_virtual_destructor<T>::value,
        "only tracked objects, or interfaces of them, are deleted the tracked way");
    delete object;
  }
};

// Sole owner of an object made by ZemNewTracked.
template <class T>
using ZemTrackedPtr = std::unique_ptr<T, ZemTrackedDelete>;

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

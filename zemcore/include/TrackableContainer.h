// TrackedVector<T>: a vector of pointer-sized elements whose storage comes from
// the engine's tracked allocator under a name that the vector keeps itself.
//
// Growth follows the classic rule: when full, the capacity becomes the larger
// of the needed count and the old capacity plus half of it. Counts whose byte
// size a 32-bit size cannot describe raise std::length_error("vector<T> too
// long"); a failed allocation raises std::bad_alloc. Elements are trivially
// copyable (pointers and pointer-sized integers).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "vesk.h"

template <class T>
class TrackedVector {
  static_assert(sizeof(T) == sizeof(void*) && std::is_trivially_copyable<T>::value,
                "TrackedVector holds pointer-sized, trivially copyable elements");

 public:
  static constexpr size_t kNameCapacity = 64;

  explicit TrackedVector(const char* name) {
    std::strncpy(m_name, name, kNameCapacity - 1);
    m_name[kNameCapacity - 1] = '\0';
  }
  ~TrackedVector() { clear(); }
  TrackedVector(const TrackedVector&) = delete;
  TrackedVector& operator=(const TrackedVector&) = delete;

  static constexpr size_t max_size() { return UINT32_MAX / sizeof(T); }

  const char* name() const { return m_name; }
  size_t size() const { return static_cast<size_t>(m_end - m_begin); }
  size_t capacity() const { return static_cast<size_t>(m_capacity - m_begin); }
  bool empty() const { return m_begin == m_end; }
  T* begin() { return m_begin; }
  T* end() { return m_end; }
  const T* begin() const { return m_begin; }
  const T* end() const { return m_end; }
  T& operator[](size_t i) { return m_begin[i]; }
  const T& operator[](size_t i) const { return m_begin[i]; }
  T& back() { return m_end[-1]; }

  void push_back(T value) {
    if (m_end == m_capacity) Grow(size() + 1);
    *m_end++ = value;
  }
  void pop_back() { --m_end; }

  // Removes the element at `position`, keeping the order of the others.
  T* erase(T* position) {
    std::memmove(position, position + 1, static_cast<size_t>(m_end - position - 1) * sizeof(T));
    --m_end;
    return position;
  }

  void reserve(size_t count) {
    if (count > capacity()) Reallocate(count);
  }

  // Releases the storage: begin, end and capacity become null.
  void clear() {
    ZEMFreeWithTracking(m_begin);
    m_begin = m_end = m_capacity = nullptr;
  }

 private:
  void Grow(size_t needed) {
    if (needed > max_size()) throw std::length_error("vector<T> too long");
    size_t old = capacity();
    size_t grown = old > max_size() - old / 2 ? needed : old + old / 2;
    Reallocate(grown < needed ? needed : grown);
  }

  void Reallocate(size_t count) {
    if (count > max_size()) throw std::length_error("vector<T> too long");
    auto* storage =
        static_cast<T*>(ZEMMallocWithTracking(static_cast<uint32_t>(count * sizeof(T)), m_name,
                                              "zemcore/include/TrackableContainer", 54));
    if (storage == nullptr) throw std::bad_alloc();
    size_t n = size();
    if (n != 0) std::memcpy(storage, m_begin, n * sizeof(T));
    ZEMFreeWithTracking(m_begin);
    m_begin = storage;
    m_end = storage + n;
    m_capacity = storage + count;
  }

  T* m_begin = nullptr;
  T* m_end = nullptr;
  T* m_capacity = nullptr;
  char m_name[kNameCapacity];
};

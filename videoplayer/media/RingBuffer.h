// RingBuffer<E>: a first-in first-out sequence of move-only elements whose
// storage grows (doubling) when full and is never given back while the
// buffer lives, so a queue that has reached its working size allocates
// nothing more. Not thread-safe: its owner locks around it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <class E>
class RingBuffer {
 public:
  bool empty() const { return m_count == 0; }
  size_t size() const { return m_count; }
  size_t capacity() const { return m_slots.size(); }

  E& operator[](size_t index) { return m_slots[Slot(index)]; }
  const E& operator[](size_t index) const { return m_slots[Slot(index)]; }
  E& front() { return m_slots[m_head]; }
  const E& front() const { return m_slots[m_head]; }
  E& back() { return m_slots[Slot(m_count - 1)]; }
  const E& back() const { return m_slots[Slot(m_count - 1)]; }

  void push_back(E&& element) {
    if (m_count == m_slots.size()) Grow();
    m_slots[Slot(m_count)] = std::move(element);
    ++m_count;
  }

  // The vacated slot is reset, so whatever it still held is disposed now.
  void pop_front() {
    m_slots[m_head] = E();
    m_head = (m_head + 1) & (m_slots.size() - 1);
    --m_count;
  }

  void pop_back() {
    m_slots[Slot(m_count - 1)] = E();
    --m_count;
  }

 private:
  size_t Slot(size_t index) const { return (m_head + index) & (m_slots.size() - 1); }

  void Grow() {
    std::vector<E> grown(m_slots.empty() ? 8 : m_slots.size() * 2);
    for (size_t i = 0; i < m_count; ++i) grown[i] = std::move(m_slots[Slot(i)]);
    m_slots.swap(grown);
    m_head = 0;
  }

  std::vector<E> m_slots;  // size is a power of two (or 0)
  size_t m_head = 0;
  size_t m_count = 0;
};

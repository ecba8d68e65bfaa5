// FrameOwner<T>: takes frames back into their owner's pool. OwnedFrame<T>: a
// move-only handle to a frame that returns it to its owner (or releases it to
// the tracked allocator when it has none) when disposed.
//
// The `// slot N` numbers are the vtable order the engine relies on: append
// new operations, never reorder. See docs/engine-objects.md.
#pragma once

#include <utility>

#include "vesk.h"

template <class T>
class FrameOwner {
 public:
  virtual void ReturnFrame(T* frame) = 0;  // slot 0

 protected:
  ~FrameOwner() = default;  // owners are never destroyed through this interface
};

template <class T>
class OwnedFrame {
 public:
  OwnedFrame() = default;
  OwnedFrame(T* frame, FrameOwner<T>* owner) : m_frame(frame), m_owner(owner) {}
  OwnedFrame(OwnedFrame&& other) noexcept
      : m_frame(std::exchange(other.m_frame, nullptr)), m_owner(other.m_owner) {}
  OwnedFrame& operator=(OwnedFrame&& other) noexcept {
    if (this != &other) {
      Dispose();
      m_frame = std::exchange(other.m_frame, nullptr);
      m_owner = other.m_owner;
    }
    return *this;
  }
  OwnedFrame(const OwnedFrame&) = delete;
  OwnedFrame& operator=(const OwnedFrame&) = delete;
  ~OwnedFrame() { Dispose(); }

  T* Get() const { return m_frame; }
  T* get() const { return m_frame; }  // same spelling as std::unique_ptr
  T* operator->() const { return m_frame; }
  explicit operator bool() const { return m_frame != nullptr; }
  FrameOwner<T>* GetOwner() const { return m_owner; }

  // Hands the frame back now; the handle is empty afterwards.
  void Dispose() {
    T* frame = std::exchange(m_frame, nullptr);
    if (frame == nullptr) return;
    if (m_owner != nullptr) {
      m_owner->ReturnFrame(frame);
    } else {
      ZEMFreeWithTracking(frame);
    }
  }

 private:
  T* m_frame = nullptr;
  FrameOwner<T>* m_owner = nullptr;  // Borrowed: the frame's owner (a decoder); null: none.
};

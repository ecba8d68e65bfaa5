// FrameQueue<T, Limit>: a bounded, blocking first-in first-out queue with a
// finished state; the only way media data moves between threads.
//
// Packet queues (T = IEncodedFrame) own their packets as
// std::unique_ptr<IEncodedFrame>. Decoded-frame queues hold OwnedFrame<T>
// handles bound to the queue's owner, so a frame the queue discards goes back
// to its pool.
//
// State (one mutex; one binary semaphore wakes producers, one wakes
// consumers, so that a waiting producer can never take the wake-up meant for
// a waiting consumer or the other way round):
//   open      --SetFinished-->  finished   pushes refused (element disposed),
//                                          pops drain, then return empty
//   finished  --Flush-------->  open       every element disposed
//   open      --Flush-------->  open
// Every change signals the side it may unblock after unlocking; every waiter
// re-tests, and one that succeeds passes the wake-up on while its side can
// still proceed. Threads that watch the queue without popping from it (a
// decoder at the end of its input, a sink that must take a start marker
// under the queue's lock) wait on m_changed, which every push, flush and
// finish notifies, as does Wake() for a waiter's stop request.
//
// Lock order: a queue's m_mutex before its owner's m_poolMutex (Flush and the
// destructor return frames to the pool while holding m_mutex).
//
// Progress: a queue given a progress event (a ZemEvent of the controller)
// notifies it after every change (outside the lock), so that a host waiting for the pipeline learns
// of it.
//
// Why three wake paths and not one condition: the waiters wait for different
// things (room, an element, any change), and each change concerns one or two
// of them. A push wakes the consumer only; a pop wakes the producer only,
// and only when it made room. One condition would have to wake every waiter
// at every change (a notify_one could pick a thread that cannot proceed and
// lose the wake-up), so a producer blocked on a full queue would wake at
// each pop of the decoder's own output and a watcher at each of the
// thousands of pushes a second that concern only the consumer. The watchers'
// event is separate because they never pop: an event counts changes, so a
// change between a watcher's test and its wait is never lost. The progress
// event is not a wake path of the queue at all: it belongs to the
// controller, which waits on every queue of the pipeline at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ZemEvent.h"
#include "ZemMutex.h"
#include "ZemSemaphore.h"
#include "media/FrameOwner.h"
#include "media/IEncodedFrame.h"
#include "media/RingBuffer.h"

namespace frame_queue_detail {

template <class T>
struct Traits {
  using Element = OwnedFrame<T>;
  static Element Wrap(T* frame, FrameOwner<T>* owner) { return Element(frame, owner); }
  static int64_t Timestamp(const Element& e) { return e->timestamp; }
};

template <>
struct Traits<IEncodedFrame> {
  using Element = std::unique_ptr<IEncodedFrame>;
  static Element Wrap(IEncodedFrame* frame, FrameOwner<IEncodedFrame>*) { return Element(frame); }
  static int64_t Timestamp(const Element& e) { return e->GetTimestamp(); }
};

}  // namespace frame_queue_detail

// Full when the size is at least maxCount (0xFFFFFFFF: no practical limit).
struct CountLimit {
  uint32_t maxCount;
  template <class Items, class Timestamp>
  bool IsFull(const Items& items, Timestamp) const {
    return items.size() >= maxCount;
  }
};

// Full when the last element's timestamp minus the first's is at least
// maxSpan (ns). An empty queue is never full.
struct SpanLimit {
  int64_t maxSpan;
  template <class Items, class Timestamp>
  bool IsFull(const Items& items, Timestamp timestamp) const {
    if (items.empty()) return false;
    uint64_t last = static_cast<uint64_t>(timestamp(items.back()));
    uint64_t first = static_cast<uint64_t>(timestamp(items.front()));
    return static_cast<int64_t>(last - first) >= maxSpan;  // wrapping difference
  }
};

// A picture queue's bound: full at maxCount pictures, and also, once it holds
// at least kMinCount, when one more picture of the newest one's size would
// take the bytes queued (T::ByteSize()) past maxBytes. The count bound stays
// the upper bound for small pictures; for large ones the bytes rule, so a
// queue of 4K pictures holds a few of them and not as many as of 1080p. Two
// pictures stay admitted whatever their size: one shown, one due next.
struct PictureLimit {
  static constexpr uint32_t kMinCount = 2;
  uint32_t maxCount;
  uint64_t maxBytes = ~uint64_t{0};  // the default: no byte bound
  template <class Items, class Timestamp>
  bool IsFull(const Items& items, Timestamp) const {
    if (items.size() >= maxCount) return true;
    if (items.size() < kMinCount) return false;
    uint64_t bytes = 0;
    for (size_t i = 0; i < items.size(); ++i) bytes += items[i]->ByteSize();
    return bytes + items.back()->ByteSize() > maxBytes;
  }
};

template <class T, class Limit>
class FrameQueue {
  using Traits = frame_queue_detail::Traits<T>;

 public:
  using Element = typename Traits::Element;

  explicit FrameQueue(Limit limit, FrameOwner<T>* owner = nullptr)
      : m_mutex("FrameQueue", "m_mutex", 0), m_limit(limit), m_owner(owner) {}

  ~FrameQueue() {
    ZemScopedLock lock(m_mutex);
    DisposeAll_Locked();
  }

  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Blocks while full. On a finished queue the element is disposed at once.
  void Push(T* frame) {
    PushUnless(frame, [] { return false; });
  }

  // Push, except that the element is disposed instead when `cancelled()`
  // holds once the queue has room (tested under the queue's lock, so a
  // Flush that follows the condition's change refuses every later push).
  // A producer woken by a flush for a seek thus never puts an element of the
  // old position into the emptied queue. Returns whether it was queued.
  template <class Cancelled>
  bool PushUnless(T* frame, Cancelled cancelled) {
    Element element = Traits::Wrap(frame, m_owner);
    ZemScopedLock lock(m_mutex);
    for (;;) {
      if (m_finished || cancelled()) break;
      if (!IsFull_Locked()) {
        m_items.push_back(std::move(element));
        bool roomLeft = !IsFull_Locked();
        lock.Release();
        m_itemSignal.Signal();
        if (roomLeft) m_spaceSignal.Signal();
        SignalProgress();
        m_changed.Notify();
        return true;
      }
      WaitUnlocked(m_spaceSignal);
    }
    lock.Release();
    element = Element();  // refused: disposed outside the lock
    m_spaceSignal.Signal();
    SignalProgress();
    return false;
  }

  // Blocks while full and open: true once there is room, false once
  // finished. Takes no room, so a producer can wait before it makes its
  // element; with one producer the Push that follows does not block (unless
  // SetLimit lowered the bound meanwhile).
  bool AwaitRoom() {
    ZemScopedLock lock(m_mutex);
    for (;;) {
      if (m_finished) return false;
      if (!IsFull_Locked()) {
        lock.Release();
        m_spaceSignal.Signal();  // passed on: the room is still there
        return true;
      }
      WaitUnlocked(m_spaceSignal);
    }
  }

  // Blocks while empty and open; an empty element once finished and drained.
  Element Pop() {
    ZemScopedLock lock(m_mutex);
    for (;;) {
      if (!m_items.empty()) {
        Element element = std::move(m_items.front());
        m_items.pop_front();
        bool itemsLeft = !m_items.empty();
        lock.Release();
        m_spaceSignal.Signal();
        if (itemsLeft) m_itemSignal.Signal();
        SignalProgress();
        return element;
      }
      if (m_finished) return Element();
      WaitUnlocked(m_itemSignal);
    }
  }

  // Takes the front element only if it is still `expected` (a frame the
  // caller peeked); an empty element otherwise. Never waits for an element.
  Element TryPopFront(const T* expected) {
    ZemScopedLock lock(m_mutex);
    if (m_items.empty() || m_items.front().get() != expected) return Element();
    Element element = std::move(m_items.front());
    m_items.pop_front();
    lock.Release();
    m_spaceSignal.Signal();
    SignalProgress();
    return element;
  }

  // The frame at `index` from the front, or null; it stays queued.
  T* Peek(uint32_t index) {
    ZemScopedLock lock(m_mutex);
    return index < m_items.size() ? m_items[index].get() : nullptr;
  }

  T* Front() { return Peek(0); }

  T* Back() {
    ZemScopedLock lock(m_mutex);
    return m_items.empty() ? nullptr : m_items.back().get();
  }

  uint32_t Size() {
    ZemScopedLock lock(m_mutex);
    return static_cast<uint32_t>(m_items.size());
  }

  bool IsFinished() {
    ZemScopedLock lock(m_mutex);
    return m_finished;
  }

  bool IsFullOrFinished() {
    ZemScopedLock lock(m_mutex);
    return m_finished || IsFull_Locked();
  }

  // Disposes every element, last first, and reopens the queue.
  void Flush() {
    {
      ZemScopedLock lock(m_mutex);
      DisposeAll_Locked();
      m_finished = false;
    }
    SignalBoth();
    m_changed.Notify();
  }

  // Replaces the limit; producers waiting on a full queue re-test it.
  void SetLimit(Limit limit) {
    {
      ZemScopedLock lock(m_mutex);
      m_limit = limit;
    }
    SignalBoth();
  }

  void SetFinished() {
    {
      ZemScopedLock lock(m_mutex);
      m_finished = true;
    }
    SignalBoth();
    m_changed.Notify();
  }

  // Blocks while the queue is finished and empty: true once it holds an
  // element or was reopened, false once `stop` is set (the stopping thread
  // calls Wake() after setting it).
  bool AwaitReopen(const std::atomic<bool>& stop) {
    for (;;) {
      const uint64_t seen = m_changed.Count();
      if (stop.load()) return false;
      if (!IsFinished() || Size() != 0) return true;
      m_changed.WaitPast(seen);
    }
  }

  // For threads that watch the queue: read ChangeCount(), test, then
  // WaitForChange(count) returns after the next push, flush, finish or Wake().
  uint64_t ChangeCount() { return m_changed.Count(); }
  void WaitForChange(uint64_t seen) { m_changed.WaitPast(seen); }
  // Wakes the watchers so that they re-test their own stop flags.
  void Wake() { m_changed.Notify(); }

  // Runs `use` on the front frame (null when empty) while holding the queue's
  // mutex, so a concurrent Flush cannot return that frame to its pool
  // meanwhile. `use` must not call back into this queue's consumers' threads.
  template <class Use>
  void WithFront(Use use) {
    ZemScopedLock lock(m_mutex);
    use(m_items.empty() ? static_cast<T*>(nullptr) : m_items.front().get());
  }

  // Notifies `signal` (null: none) of every later change; it must outlive
  // the queue or be replaced first.
  void SetProgressSignal(ZemEvent* signal) { m_progress.store(signal); }
  // Notifies the progress signal, if any: also for a consumer whose own
  // state changed in a way a waiting host cares about.
  void SignalProgress() {
    if (ZemEvent* signal = m_progress.load()) signal->Notify();
  }

 private:
  bool IsFull_Locked() {
    ZEM_ASSERT_HELD(m_mutex);
    ZemScopedLock nested(m_mutex);  // the mutex is recursive; size is read under it
    return m_limit.IsFull(m_items, &Traits::Timestamp);
  }

  void DisposeAll_Locked() {
    ZEM_ASSERT_HELD(m_mutex);
    while (!m_items.empty()) m_items.pop_back();
  }

  // Called with m_mutex held once; returns with it held again.
  void WaitUnlocked(Semaphore& signal) {
    m_mutex.Unlock();
    signal.Wait();
    m_mutex.Lock();
  }

  void SignalBoth() {
    m_spaceSignal.Signal();
    m_itemSignal.Signal();
    SignalProgress();
  }

  RingBuffer<Element> m_items;  // keeps its storage: no allocation in steady state
  ZemMutex m_mutex;
  Semaphore m_spaceSignal;  // wakes producers waiting on a full queue
  Semaphore m_itemSignal;   // wakes consumers waiting on an empty queue
  ZemEvent m_changed;       // wakes threads watching the queue (see the top)
  bool m_finished = false;
  Limit m_limit;
  FrameOwner<T>* m_owner;  // Borrowed: the frames' owner (a decoder); null: none.
  std::atomic<ZemEvent*> m_progress{nullptr};  // Borrowed; null: none.
};

// StreamClaim: one reader at a time on a stream. A stream has a single read
// position, so a reader that starts on a stream another reader still uses (a
// player made again on the stream of one that is still playing or being
// destroyed) waits until that reader has let go of it, and then rewinds it.
//
// Threads: claims are taken and released on the reader threads; the list of
// held claims is guarded by one process-wide mutex. A waiting claim blocks on
// one process-wide event, which every release notifies, and so does
// WakeWaiters() for a reader that is being stopped.
//
// Ownership: the stream is not owned. A held claim is linked into the list
// by its own pointer (nothing is allocated); it is released at the latest by
// its destructor. Not copyable.
#pragma once

#include <atomic>

class ZemEvent;
class ZemMutex;
struct IZemStream;

class StreamClaim {
 public:
  explicit StreamClaim(IZemStream* stream) : m_stream(stream) {}
  ~StreamClaim() { Release(); }
  StreamClaim(const StreamClaim&) = delete;
  StreamClaim& operator=(const StreamClaim&) = delete;

  // Waits until no other claim holds the stream and takes it (true), or until
  // `stop` is set (false, not held).
  bool Acquire(const std::atomic<bool>& stop);
  void Release();
  // Wakes every waiting claim, so that each re-tests its stop flag.
  static void WakeWaiters();

 private:
  bool TryTake();
  static ZemMutex& ListMutex();
  static ZemEvent& Released();

  static inline StreamClaim* s_held = nullptr;  // newest first; guarded by ListMutex()
  IZemStream* m_stream;
  bool m_held = false;
  StreamClaim* m_next = nullptr;  // the next held claim; guarded by the list's mutex
};

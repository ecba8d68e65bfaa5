// SinkClaim: which player's controller a sink plays for. A sink has one
// device handle or host channel and one feed thread, so it serves one
// controller at a time: the first to claim it holds it until it lets go,
// and a second live player gets no sound rather than taking the sink over
// (which would stop the first player's clock for good).
//
// Threads: Claim, MarkFinished and MarkLeaving come from the main thread;
// Release from the thread that destroys the holder (normally the deleter's).
// The state is one atomic word, so no lock is taken.
//
// States (holder h, flags):
//   free          --Claim(c)--------------> held by c
//   held by h     --MarkFinished(h)-------> finished (h no longer needs it)
//   finished      --Claim(c)--------------> held by c (taken over)
//   held/finished --MarkLeaving(h)--------> leaving (h's destruction is pending)
//   any of h's    --Release(h)------------> free
// A claim on a leaving sink is answered kBeingReleased: the holder is
// going, so the claimant waits for it instead of being refused.
#pragma once

#include <atomic>
#include <cstdint>

class SinkClaim {
 public:
  enum class Answer {
    kGranted,        // the claimant holds the sink (it was free or already its)
    kTakenOver,      // granted from a holder that had finished with it
    kHeldByAnother,  // a live holder still plays with it
    kBeingReleased,  // the holder is being destroyed; ask again later
  };

  SinkClaim() = default;
  SinkClaim(const SinkClaim&) = delete;
  SinkClaim& operator=(const SinkClaim&) = delete;

  // `client` identifies the claimant (its address, at least 4-byte aligned).
  Answer Claim(const void* client);
  // The holder plays no more (its playback is done): another may take over.
  void MarkFinished(const void* client);
  // The holder is dropped and will Release once it has stopped the sink.
  void MarkLeaving(const void* client);
  void Release(const void* client);
  bool IsHeldBy(const void* client) const;

 private:
  static constexpr uintptr_t kFinished = 1;
  static constexpr uintptr_t kLeaving = 2;
  static constexpr uintptr_t kFlags = kFinished | kLeaving;

  // Sets `flag` while `client` holds the sink.
  void Mark(const void* client, uintptr_t flag);

  std::atomic<uintptr_t> m_state{0};  // the holder's address with the flags in its low bits
};

/*
 * Each change of holder or flag is a compare-and-swap on one word, retried until it succeeds or
 * the reloaded word rules it out.
 */
#include "audio/SinkClaim.h"

namespace {

uintptr_t Address(const void* client) { return reinterpret_cast<uintptr_t>(client); }

}  // namespace

SinkClaim::Answer SinkClaim::Claim(const void* client) {
  const uintptr_t me = Address(client);
  uintptr_t seen = m_state.load();
  for (;;) {
    const uintptr_t holder = seen & ~kFlags;
    if (holder == me) return Answer::kGranted;
    // Tested before kFinished: a holder at 0x1000 with both flags set reads 0x1003 and must not be
    // taken over.
    if ((seen & kLeaving) != 0) return Answer::kBeingReleased;
    if (holder != 0 && (seen & kFinished) == 0) return Answer::kHeldByAnother;
    // Storing the bare address also clears the old holder's kFinished; a failure reloads seen, so
    // the checks run again.
    if (m_state.compare_exchange_weak(seen, me)) {
      return holder == 0 ? Answer::kGranted : Answer::kTakenOver;
    }
  }
}

void SinkClaim::MarkFinished(const void* client) { Mark(client, kFinished); }

void SinkClaim::MarkLeaving(const void* client) { Mark(client, kLeaving); }

void SinkClaim::Mark(const void* client, uintptr_t flag) {
  uintptr_t seen = m_state.load();
  while ((seen & ~kFlags) == Address(client) && !m_state.compare_exchange_weak(seen, seen | flag)) {
  }
}

void SinkClaim::Release(const void* client) {
  uintptr_t seen = m_state.load();
  // After a takeover the address no longer matches, so the former holder's late Release leaves the
  // new claim intact.
  while ((seen & ~kFlags) == Address(client) && !m_state.compare_exchange_weak(seen, 0)) {
  }
}

bool SinkClaim::IsHeldBy(const void* client) const {
  return (m_state.load() & ~kFlags) == Address(client);
}

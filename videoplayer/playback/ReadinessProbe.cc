#include "playback/ReadinessProbe.h"

#include <algorithm>
#include <chrono>

#include "media/MediaTime.h"

bool ReadinessProbe::WaitUntilReady(int64_t timeoutNs) {
  using Clock = ZemEvent::Clock;
  const Clock::time_point start = Clock::now();
  const int64_t startNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  // The deadline saturates: the longest time-out waits without end.
  const Clock::time_point deadline(std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(SaturatingAdd(startNs, timeoutNs > 0 ? timeoutNs : 0))));
  Clock::time_point lastChange = start;
  for (;;) {
    // Read before the test, so that a change during the test ends the wait.
    const uint64_t seen = m_progress.Count();
    const Readiness readiness = m_pipeline.CheckReadiness();
    if (readiness != Readiness::kWaiting) return readiness == Readiness::kReady;
    Clock::time_point wakeAt = deadline;
    if (IsInputStalled(lastChange, &wakeAt) || Clock::now() >= deadline) return false;
    if (m_progress.WaitPastUntil(seen, wakeAt)) lastChange = Clock::now();
  }
}

// A stream still downloading blocks the reader inside a stream call; a file
// answers at once.
bool ReadinessProbe::IsInputStalled(ZemEvent::Clock::time_point lastChange,
                                    ZemEvent::Clock::time_point* recheckAt) {
  const int64_t callStart = m_pipeline.StreamCallStartNs();
  if (callStart == 0) return false;
  if (m_pipeline.CanADecoderProgress()) return false;
  const ZemEvent::Clock::time_point called(
      std::chrono::duration_cast<ZemEvent::Clock::duration>(std::chrono::nanoseconds(callStart)));
  const auto stalledAt = std::max(called, lastChange) + std::chrono::nanoseconds(kInputStallGrace);
  if (ZemEvent::Clock::now() >= stalledAt) return true;
  if (stalledAt < *recheckAt) *recheckAt = stalledAt;
  return false;
}

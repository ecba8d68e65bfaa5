#include "playback/FramePacer.h"

#include <algorithm>

#include "vesk.h"

void FramePacer::OnEngineFrame(uint64_t ticks) {
  const bool haveLast = m_haveLast;
  const uint64_t last = m_lastTicks;
  m_haveLast = true;
  m_lastTicks = ticks;
  if (!haveLast || ticks <= last) return;
  // In 128 bits: ticks of a nanosecond clock times 1e9 overflow 64.
  __int128 ns = static_cast<__int128>(ticks - last) * 1000000000 /
                static_cast<__int128>(ZemGetTimestampFrequency());
  AddInterval(ns > kMaxInterval ? kMaxInterval : static_cast<int64_t>(ns));
}

void FramePacer::AddInterval(int64_t interval) {
  m_intervals[m_next] = interval;
  m_next = (m_next + 1) % kWindow;
  if (m_count < kWindow) ++m_count;
  std::array<int64_t, kWindow> sorted = m_intervals;
  std::sort(sorted.begin(), sorted.begin() + m_count);
  const uint32_t middle = m_count / 2;
  m_interval = m_count % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

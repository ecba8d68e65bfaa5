#include "playback/FramePacer.h"

#include <algorithm>
#include <cmath>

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
  const int64_t interval = ns > kMaxInterval ? kMaxInterval : static_cast<int64_t>(ns);
  AddInterval(interval);
  FollowBeat(ns > kMaxInterval ? INT64_MAX : interval);
}

int64_t FramePacer::GetDueReach(uint64_t ticks) const {
  FramePacer next = *this;
  next.OnEngineFrame(ticks);
  return std::max(next.GetInterval(), next.m_interval);
}

int64_t FramePacer::GetInterval() const {
  return m_onBeat ? static_cast<int64_t>(std::llround(m_beat)) : m_interval;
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

// The predicted reading is the last one plus its offset plus one beat; the
// error is how far the reading came from that.
void FramePacer::FollowBeat(int64_t elapsed) {
  const double error = static_cast<double>(elapsed) - m_offset - m_beat;
  if (!m_onBeat || std::fabs(error) > static_cast<double>(m_interval) / 2) {
    m_onBeat = true;
    m_beatFrames = 1;
    m_offset = 0;
    m_beat = static_cast<double>(m_interval);
    return;
  }
  // The gains of a least-squares line through the frames since the beat
  // (re)started, down to the steady gains: a new beat locks within a few
  // frames, a steady one follows the jitter only slowly.
  const double k = static_cast<double>(++m_beatFrames);
  const double phaseGain = std::max(2 * (2 * k - 1) / (k * (k + 1)), 1 / kPhaseGain);
  const double rateGain = std::max(6 / (k * (k + 1)), 1 / kRateGain);
  m_offset = -error * (1 - phaseGain);
  m_beat += error * rateGain;
}

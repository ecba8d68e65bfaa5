// FramePacer: estimates the engine frame interval from the engine clock's
// readings at recent engine frames, for pacing pictures against the frames
// that show them. A frame is on screen for about one interval after the
// reading, so the picture that covers it best is the one due half an interval
// after it: that half interval is the lookahead.
//
// The estimate is the median of the last kWindow intervals, so one spike
// (a hitch, a slow frame) does not move it. Intervals count as at most
// kMaxInterval, so that after a pause, a load or on an engine slower than 20
// frames a second pictures are never taken more than 25 ms early. Repeated
// readings (no time passed: not a new frame) are left out; without any
// interval yet the estimate and the lookahead are 0.
//
// Threads: main thread only (the controller's Update).
#pragma once

#include <array>
#include <cstdint>

class FramePacer {
 public:
  static constexpr uint32_t kWindow = 9;
  static constexpr int64_t kMaxInterval = 50000000;  // 50 ms

  // Notes an engine frame at `ticks` (ZemGetTimestamp()).
  void OnEngineFrame(uint64_t ticks);
  // The estimated frame interval in ns; 0 without an estimate.
  int64_t GetInterval() const { return m_interval; }
  // Half the estimated interval in ns; 0 without an estimate.
  int64_t GetLookahead() const { return m_interval / 2; }

 private:
  void AddInterval(int64_t interval);

  bool m_haveLast = false;
  uint64_t m_lastTicks = 0;
  std::array<int64_t, kWindow> m_intervals{};
  uint32_t m_count = 0;  // intervals held, up to kWindow
  uint32_t m_next = 0;   // where the next interval goes
  int64_t m_interval = 0;
};

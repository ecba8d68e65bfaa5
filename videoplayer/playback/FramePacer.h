// FramePacer: the timing of engine frames, from the engine clock's reading at
// each frame: the frame interval, for pacing pictures against the frames that
// show them, and how far each reading lies from the regular beat of the
// frames (the jitter of the engine loop).
//
// A frame is on screen for about one interval after its reading, so the
// picture that covers it best is the one due half an interval later: that
// half interval is the lookahead. The interval is the median of the last
// kWindow intervals, so one spike (a hitch, a slow frame) does not move it.
// Intervals count as at most kMaxInterval, so that after a pause, a load or on
// an engine slower than 20 frames a second pictures are never taken more
// than 25 ms early. Repeated readings (no time passed: not a new frame) are
// left out; without any interval yet the interval and the lookahead are 0.
//
// The beat is a phase-locked estimate: each reading pulls the predicted beat
// by 1/kPhaseGain of its error and the beat's rate by 1/kRateGain. The frame
// offset is the beat less the reading: adding it to a clock read at the
// frame gives that clock at the beat. A reading off the beat by more than
// half an interval (a hitch, a change of rate) restarts the beat there.
//
// Threads: main thread only (the controller's Update).
#pragma once

#include <array>
#include <cstdint>

class FramePacer {
 public:
  static constexpr uint32_t kWindow = 9;
  static constexpr int64_t kMaxInterval = 50000000;  // 50 ms
  static constexpr double kPhaseGain = 32;
  static constexpr double kRateGain = 2048;

  // Notes an engine frame at `ticks` (ZemGetTimestamp()).
  void OnEngineFrame(uint64_t ticks);
  // The estimated frame interval in ns: the beat's while on it, else the
  // median; 0 without an estimate.
  int64_t GetInterval() const;
  // Half the estimated interval in ns; 0 without an estimate.
  int64_t GetLookahead() const { return GetInterval() / 2; }
  // The regular beat less the last reading, in ns (0 without a beat).
  int64_t GetFrameOffset() const { return static_cast<int64_t>(m_offset); }
  // How far past the media time the picture due at an engine frame read at
  // `ticks` can lie: that frame's lookahead and frame offset, each under half
  // of its interval (the beat's or the median), so at most the larger of
  // the two. The frame is not noted.
  int64_t GetDueReach(uint64_t ticks) const;

 private:
  void AddInterval(int64_t interval);
  void FollowBeat(int64_t interval);

  bool m_haveLast = false;
  uint64_t m_lastTicks = 0;
  std::array<int64_t, kWindow> m_intervals{};
  uint32_t m_count = 0;  // intervals held, up to kWindow
  uint32_t m_next = 0;   // where the next interval goes
  int64_t m_interval = 0;
  bool m_onBeat = false;
  int64_t m_beatFrames = 0;  // frames since the beat (re)started
  double m_offset = 0;       // beat less reading at the last frame (ns)
  double m_beat = 0;         // the beat's estimated interval (ns)
};

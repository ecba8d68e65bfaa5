// PictureCadence: decides, with the engine frame interval, when the front
// picture gives way to its successor, keeping an even cadence where a bare
// due test would not.
//
// The successor is due when its timestamp is at or before the media time
// plus half the frame interval. Near that threshold, clock jitter and
// timestamps rounded to whole milliseconds make a bare test flip between
// frames: a picture is skipped and its neighbour shown twice, or a frame
// advances by one picture too many. So:
//  - a picture that lasts about an engine frame or more stays for at least
//    as many whole frames as it lasts (a 60 fps picture on 60 Hz: one frame;
//    24 fps on 60 Hz: two), and
//  - a frame advances by at most as many pictures as fit into it (60 fps on
//    30 Hz: two),
// unless the successor's time came more than a frame before the media time
// (playback is behind and catches up at once), or the media time moved by
// more than one and a half intervals since the last frame (a slow frame, a
// hitch: no cadence to keep). A hold delays the schedule
// by at most one frame, after which the pictures fall due well clear of the
// threshold and the cadence stays even. Without a frame interval (0) the
// successor is due at the media time itself.
//
// Picture durations are the average over the last kDurations distinct
// pictures, which evens out the rounding of single timestamps.
//
// Threads: main thread only (the controller's Update).
#pragma once

#include <array>
#include <cstdint>

class PictureCadence {
 public:
  static constexpr uint32_t kDurations = 4;
  // Rounding of timestamps and clock jitter allowed for in the holds (ns).
  static constexpr int64_t kTolerance = 1500000;
  // Differences beyond this (a seek, a gap) are not picture durations (ns).
  static constexpr int64_t kMaxDuration = 1000000000;

  // Whether the front picture `front` gives way to `next` at media time
  // `now`, all in ns; `interval` is the engine frame interval (0: unknown).
  // A true answer counts as one picture advanced in this engine frame.
  bool Supersedes(int64_t front, int64_t next, int64_t now, int64_t interval);
  // Ends an engine frame at media time `now` that shows the picture at
  // `front`.
  void Show(int64_t front, int64_t now);
  // Whether the picture at `front` was shown by an engine frame.
  bool WasShown(int64_t front) const { return m_framesShown > 0 && front == m_shown; }
  // Forgets the shown picture and the durations (after a seek).
  void Reset();

 private:
  bool IsHeld(int64_t front, int64_t now, int64_t interval) const;
  void NoteDuration(int64_t front, int64_t next);
  int64_t AverageDuration() const;

  int64_t m_shown = 0;
  int64_t m_framesShown = 0;  // engine frames that showed m_shown
  int64_t m_advances = 0;     // pictures advanced in the current frame
  int64_t m_lastFrameTime = 0;  // the media time of the last frame shown
  bool m_haveLastFrame = false;
  std::array<int64_t, kDurations> m_durations{};
  uint32_t m_durationCount = 0;
  uint32_t m_nextDuration = 0;
  int64_t m_lastNoted = -1;  // the front whose duration was noted last
  bool m_haveLastNoted = false;
};

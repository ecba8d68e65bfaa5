// PictureCadence: decides when the front picture gives way to its successor,
// so that each engine frame shows the picture whose time covers it best and
// the pictures keep an even cadence (24 fps on 60 Hz: 3, 2, 3, 2 frames).
//
// The successor is due when its time is at or before the media time at the
// engine frame's beat plus the lookahead: half the frame interval at first,
// so a frame shows the picture due by its middle. Two things keep a bare
// test from flipping between frames near that threshold: picture times are
// taken from a grid through the rounded timestamps (PictureGrid), and the
// lookahead moves away from the pictures' phase. The phase of each picture
// within the frame interval is noted; when one of the last kPhases lies
// within kClearance of the threshold, the lookahead moves (between a quarter
// and a half interval) to where the nearest lies farthest, if that is
// kClearance/2 farther. On 24 fps at 60 Hz with the first picture at 0 the
// pictures fall exactly on frame middles: the lookahead moves to a quarter
// interval and every decision is clear of the threshold. So pictures are at
// most half an interval early and at most three quarters late.
//
// Without a frame interval (0) the successor is due at the media time itself.
//
// Threads: main thread only (the controller's Update).
#pragma once

#include <array>
#include <cstdint>

#include "playback/PictureGrid.h"

class PictureCadence {
 public:
  static constexpr uint32_t kPhases = 10;
  static constexpr int64_t kClearance = 500000;  // 0.5 ms

  // Whether the front picture `front` gives way to `next` at media time `now`
  // (at the frame's beat), all in ns; `interval` is the engine frame interval
  // (0: unknown).
  bool Supersedes(int64_t front, int64_t next, int64_t now, int64_t interval);
  // Ends an engine frame that shows the picture at `front`.
  void Show(int64_t front);
  // Whether the picture at `front` was shown by an engine frame.
  bool WasShown(int64_t front) const { return m_haveShown && front == m_shown; }
  // The current lookahead in ns for `interval`.
  int64_t GetLookahead(int64_t interval) const;
  // Forgets the shown picture, the grid and the phases (after a seek).
  void Reset();

 private:
  void NotePhase(int64_t picture, int64_t now, int64_t interval);
  void MoveLookahead(int64_t interval);
  int64_t Clearance(int64_t lookahead, int64_t interval) const;

  PictureGrid m_grid;
  std::array<int64_t, kPhases> m_phases{};
  uint32_t m_phaseCount = 0;
  uint32_t m_nextPhase = 0;
  int64_t m_phaseInterval = 0;  // the interval the phases were noted at
  int64_t m_lookahead = 0;      // 0: half the interval
  int64_t m_lastNoted = 0;
  bool m_haveNoted = false;
  int64_t m_shown = 0;
  bool m_haveShown = false;
};

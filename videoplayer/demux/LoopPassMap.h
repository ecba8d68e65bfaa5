// LoopPassMap: where the loop passes lie in media time when every pass after
// the first starts at a loop start L within the file (an intro played once,
// the rest looped). Pass 0 is the whole file, [0, D); pass k >= 1 plays the
// file from its own L_k to D, right after pass k-1. A packet at file time t
// of pass k has the media time t + offset(k), with offset(k) = offset(k-1) +
// D - L_k; with one L throughout, a pass after the first is D - L long and
// offset(k) = k(D - L).
//
// A new loop start applies from the next pass the reader begins, so the map
// keeps the passes at which L changed (segments). Passes beyond the reader's
// current one are located with the loop start pending for them. At most
// kSegments changes are kept: beyond that the oldest goes, and a time before
// the oldest change kept is located as if that change had held from pass 1.
//
// Threads: the reader thread moves the reader (BeginNext, SeekTo);
// Locate and the lengths may be read from any thread. Not copyable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ZemMutex.h"

class LoopPassMap {
 public:
  static constexpr size_t kSegments = 32;

  struct Pass {
    uint64_t index = 0;
    int64_t offset = 0;  // added to file times in this pass
    int64_t start = 0;   // the file time it starts at (its L; 0 for pass 0)
  };

  LoopPassMap();
  LoopPassMap(const LoopPassMap&) = delete;
  LoopPassMap& operator=(const LoopPassMap&) = delete;

  // The first pass's length D (the duration, or the end of the packets);
  // until it is set (> 0) every time lies in pass 0.
  void SetFirstPassLength(int64_t length);
  int64_t GetFirstPassLength() const;
  // What the latest pass begun adds to the offsets (D - L); 0 before one.
  int64_t GetPassLength() const;

  // The pass that holds media time `time` as the passes begun so far lie;
  // times beyond them as if they kept the latest loop start.
  Pass Locate(int64_t time) const;
  // The reader begins the pass after its current one, at `loopStart` (0 when
  // it is at or past D). False when the time that pass begins at would not
  // fit in 64 bits; nothing changes then. (Whether its packets' times fit
  // is the reader's to check.)
  bool BeginNext(int64_t loopStart, Pass* out);
  // The reader moves to the pass holding `time` (a seek); passes after its
  // current one start at `loopStart`.
  Pass SeekTo(int64_t time, int64_t loopStart);

 private:
  struct Segment {
    uint64_t first = 0;  // the first pass it holds
    int64_t begin = 0;   // media time at which that pass begins
    int64_t length = 0;  // D - L of each of its passes
    int64_t start = 0;   // L
  };

  int64_t Clamp_Locked(int64_t loopStart) const;
  // Where pass `index` of `segment` begins in media time; false on overflow.
  static bool BeginOf(const Segment& segment, uint64_t index, int64_t* begin);
  static Pass PassOf(const Segment& segment, uint64_t index);
  Pass Locate_Locked(int64_t time, const Segment* tail) const;
  // The segment passes after the current one follow at `loopStart`.
  bool TailFor_Locked(int64_t loopStart, Segment* tail) const;
  // Makes `tail` hold passes from its first on, dropping those after it.
  void Commit_Locked(const Segment& tail);

  mutable ZemMutex m_mutex;
  int64_t m_firstLength = 0;
  int64_t m_passLength = 0;  // of the latest pass begun
  uint64_t m_current = 0;    // the reader's pass
  std::array<Segment, kSegments> m_segments{};
  size_t m_count = 0;  // segments in use, by their first pass
};

// StretchTimeline: maps a sink's count of output frames (stretched sound, as
// the device or channel plays it) back to media time across rate changes.
//
// A start ties one output count to a media time; each block of output the
// stretch hands on is appended with the rate it was stretched at, so a frame
// of output at rate r covers r / sampleRate seconds of media. Asked for the
// media time of an output count, the timeline walks the segments: the sound
// queued before a rate change keeps the rate it was made with. Past the
// last segment the time runs on at the last rate (the sink's clock past the
// end of its sound); before the start it stays at the start.
//
// At most kMaxSegments segments are kept: DropBefore(played) lets go of
// those wholly played, and when full the oldest folds into the start (a
// count before it then reads as its end). Counts are 64-bit; time sums
// saturate at kMaxMediaTime (MediaTime.h). At rate 1.0 a segment maps
// counts exactly as the sinks do without a stretch (ScaledCount).
//
// Pure logic: no allocation, no threads of its own; one thread at a time
// (the sink calls it under its lock). Copyable.
#pragma once

#include <cstddef>
#include <cstdint>

class StretchTimeline {
 public:
  static constexpr size_t kMaxSegments = 32;

  explicit StretchTimeline(int32_t sampleRate = 48000);

  // Output count `outputCount` is heard at `mediaTime`; drops the segments.
  void Start(int64_t mediaTime, uint64_t outputCount);
  // `frames` more output frames, stretched at `rate`; false (nothing
  // appended) when the rate is not a positive finite number.
  bool Append(uint64_t frames, double rate);
  // The media time of the sound at output count `outputCount`.
  int64_t MediaTimeAt(uint64_t outputCount) const;
  // Forgets the segments that end at or before `played`.
  void DropBefore(uint64_t played);

  uint64_t EndCount() const { return m_endCount; }
  int64_t EndTime() const { return m_endTime; }
  size_t SegmentCount() const { return m_count; }

 private:
  struct Segment {
    uint64_t startCount;
    int64_t startTime;
    uint64_t frames;
    double rate;
  };

  // The media ns covered by `frames` output frames at `rate`, saturated.
  int64_t Span(uint64_t frames, double rate) const;
  Segment& At(size_t i) { return m_segments[(m_first + i) % kMaxSegments]; }
  const Segment& At(size_t i) const { return m_segments[(m_first + i) % kMaxSegments]; }
  void PopFront();

  int32_t m_sampleRate;
  uint64_t m_startCount = 0;  // before the first segment (or the end when none)
  int64_t m_startTime = 0;
  uint64_t m_endCount = 0;
  int64_t m_endTime = 0;
  double m_lastRate = 1.0;
  Segment m_segments[kMaxSegments] = {};
  size_t m_first = 0;
  size_t m_count = 0;
};

// SubtitleCue: one cue of a subtitle track as scripts see it: its text as
// written (tags and line breaks included, valid UTF-8), its WebVTT
// identifier and settings ("" when absent) and its times in media time (ns,
// the pass offset included in loop mode). A plain value; copyable.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

struct SubtitleCue {
  // The end of a cue whose block has no BlockDuration, until the next cue
  // of its track (or the end of the file) fixes it.
  static constexpr int64_t kOpenEnd = std::numeric_limits<int64_t>::max();

  int32_t track = 0;      // among the subtitle tracks, as get_tracks() numbers them
  uint64_t position = 0;  // the block's stream position: with start, which block it is
  int64_t start = 0;
  int64_t end = kOpenEnd;
  int64_t passEnd = kOpenEnd;  // the end of the file in the cue's pass; kOpenEnd: unknown
  std::string id;
  std::string settings;
  std::string text;

  // The end scripts see: an open end lasts until the end of the file.
  int64_t VisibleEnd() const { return end != kOpenEnd ? end : passEnd; }
  bool IsActiveAt(int64_t time) const { return start <= time && time < VisibleEnd(); }
  bool IsSameBlock(const SubtitleCue& other) const {
    return track == other.track && position == other.position && start == other.start;
  }
};

// PictureGrid: the regular times of pictures whose timestamps are rounded
// (WebM stores whole milliseconds: 60 fps becomes 0, 17, 33, 50 ...). A line
// fitted through the last kSpan pictures by least squares gives each picture
// its time on the grid; a picture more than kTolerance off the line (a seek,
// a gap, a change of rate) starts a new grid.
//
// Threads: main thread only (the controller's Update).
#pragma once

#include <array>
#include <cstdint>

class PictureGrid {
 public:
  static constexpr uint32_t kSpan = 32;
  // Pictures needed before the grid is used.
  static constexpr uint32_t kLeast = 8;
  static constexpr int64_t kTolerance = 1500000;  // 1.5 ms

  // Notes the picture after the last one noted (later timestamps only).
  void Add(int64_t timestamp);
  // The time on the grid of a picture at `timestamp`, or `timestamp` itself
  // without a grid or when it lies off it.
  int64_t Regular(int64_t timestamp) const;
  // Pictures on the current grid, up to kSpan.
  uint32_t GetCount() const { return m_count; }
  void Reset();

 private:
  bool OnLine(int64_t timestamp, double* regular) const;
  void Fit();

  std::array<int64_t, kSpan> m_times{};  // by picture number modulo kSpan
  int64_t m_number = -1;                 // of the last picture noted
  uint32_t m_count = 0;
  int64_t m_last = 0;
  // The line: time = m_origin + m_offset + m_slope * (number - m_first).
  int64_t m_origin = 0;
  int64_t m_first = 0;
  double m_offset = 0;
  double m_slope = 0;
};

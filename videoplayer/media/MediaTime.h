// Media times are nanoseconds from the start of the stream in an int64_t.
// The largest one, kMaxMediaTime, also stands for "at or past the end": a
// script's larger time is clamped to it, and a sum of a time and an offset
// saturates there instead of wrapping round (undefined behaviour, and a time
// read as negative is never due). The stages of the pipeline share these so
// that every such sum rounds the same way.
#pragma once

#include <cstdint>
#include <limits>

constexpr int64_t kMaxMediaTime = std::numeric_limits<int64_t>::max();

// a + b, or the nearer end of the int64_t range when it does not fit.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// a - b, or the nearer end of the int64_t range when it does not fit.
inline int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A script's time (unsigned) as a media time: beyond the largest, the largest.
inline int64_t ClampToMediaTime(uint64_t time) {
  return time > static_cast<uint64_t>(kMaxMediaTime) ? kMaxMediaTime : static_cast<int64_t>(time);
}

// `time` plus an unsigned `offset` (a count of ns played, which may exceed
// INT64_MAX), at most kMaxMediaTime.
inline int64_t SaturatingAddOffset(int64_t time, uint64_t offset) {
  constexpr int64_t kMax = kMaxMediaTime;
  if (time >= 0) {
    const auto room = static_cast<uint64_t>(kMax - time);
    return offset >= room ? kMax : time + static_cast<int64_t>(offset);
  }
  const uint64_t toZero = 0 - static_cast<uint64_t>(time);  // |time|, up to 2^63
  if (offset < toZero) return time + static_cast<int64_t>(offset);
  return SaturatingAddOffset(0, offset - toZero);
}

// `count` events at `perSecond` a second, in whole units of 1/`scale` s
// (truncated), without the product count * scale overflowing.
inline uint64_t ScaledCount(uint64_t count, uint64_t perSecond, uint64_t scale) {
  return count / perSecond * scale + count % perSecond * scale / perSecond;
}

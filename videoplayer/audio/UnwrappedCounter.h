// UnwrappedCounter: a 32-bit position counter that wraps (the host channel's
// floats played, the wave-output device's samples) extended to 64 bits. Each
// reading adds its distance from the previous one, modulo 2^32, to a 64-bit
// total, so the total only moves forward and keeps counting across any
// number of wraps, provided it is read at least once every 2^32 counts (12 h
// of the host channel, a day of a 48 kHz device): the sinks read it every
// engine frame while they play.
//
// Also the saturating sum of a media time and an offset, for the sinks'
// clocks: a total that large cannot overflow a signed time.
//
// Not thread-safe: the sink reads it under its own lock. Copyable.
#pragma once

#include <cstdint>
#include <limits>

class UnwrappedCounter {
 public:
  // The total restarts at 0 from `reading` (the counter where the sink's
  // clock starts: a first hand-over, a device opened or reset).
  void Restart(uint32_t reading) {
    m_last = reading;
    m_total = 0;
  }
  // Adds the forward distance from the last reading and returns the total.
  uint64_t Advance(uint32_t reading) {
    m_total += static_cast<uint32_t>(reading - m_last);
    m_last = reading;
    return m_total;
  }
  uint64_t Total() const { return m_total; }

 private:
  uint32_t m_last = 0;
  uint64_t m_total = 0;
};

// `time` plus `offset` ns, at most INT64_MAX.
inline int64_t AddSaturated(int64_t time, uint64_t offset) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (time >= 0) {
    const auto room = static_cast<uint64_t>(kMax - time);
    return offset >= room ? kMax : time + static_cast<int64_t>(offset);
  }
  const uint64_t toZero = 0 - static_cast<uint64_t>(time);  // |time|, up to 2^63
  if (offset < toZero) return time + static_cast<int64_t>(offset);
  return AddSaturated(0, offset - toZero);
}

// `count` events at `perSecond` a second, in whole units of 1/`scale` s
// (truncated), without the product count * scale overflowing.
inline uint64_t ScaledCount(uint64_t count, uint64_t perSecond, uint64_t scale) {
  return count / perSecond * scale + count % perSecond * scale / perSecond;
}

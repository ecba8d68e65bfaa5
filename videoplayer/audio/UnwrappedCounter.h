// UnwrappedCounter: a 32-bit position counter that wraps (the host channel's
// floats played, the wave-output device's samples) extended to 64 bits. Each
// reading adds its distance from the previous one, modulo 2^32, to a 64-bit
// total, so the total only moves forward and keeps counting across any
// number of wraps, provided it is read at least once every 2^32 counts (12 h
// of the host channel, a day of a 48 kHz device): the sinks read it every
// engine frame while they play.
//
// Not thread-safe: the sink reads it under its own lock. Copyable.
#pragma once

#include <cstdint>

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

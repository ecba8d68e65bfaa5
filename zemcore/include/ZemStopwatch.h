// Stopwatch: a pausable interval on the engine clock with nested pauses and
// microsecond resolution.
#pragma once

#include <cstdint>

#include "vesk.h"

class Stopwatch {
 public:
  // Restarts from zero; the pause depth is left as it is.
  void Start() {
    m_started = true;
    m_startTicks = static_cast<int64_t>(ZemGetTimestamp());
    m_frequency = static_cast<int64_t>(ZemGetTimestampFrequency());
    m_accumulatedTicks = 0;
  }

  void Pause() {
    if (m_pauseDepth == 0) m_accumulatedTicks += Now() - m_startTicks;
    ++m_pauseDepth;
  }

  void Resume() {
    if (--m_pauseDepth == 0) m_startTicks = Now();
  }

  // Microseconds are computed first, so the result is a multiple of 1,000.
  // The product is formed in 128 bits: a nanosecond clock would overflow a
  // 64-bit product after about two and a half hours.
  uint64_t GetElapsedNs() const {
    if (!m_started) return 0;
    int64_t ticks = m_accumulatedTicks;
    if (m_pauseDepth <= 0) ticks += Now() - m_startTicks;
    __int128 micros = static_cast<__int128>(ticks) * 1000000 / m_frequency;
    return static_cast<uint64_t>(micros) * 1000;
  }

  bool IsStarted() const { return m_started; }
  bool IsPaused() const { return m_pauseDepth > 0; }

 private:
  static int64_t Now() { return static_cast<int64_t>(ZemGetTimestamp()); }

  int64_t m_startTicks = 0;
  int64_t m_frequency = 0;
  int64_t m_accumulatedTicks = 0;
  bool m_started = false;
  int32_t m_pauseDepth = 0;
};

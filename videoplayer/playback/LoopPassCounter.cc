#include "playback/LoopPassCounter.h"

#include <algorithm>

bool LoopPassCounter::Observe(int64_t time, int64_t passLength, uint32_t seekNumber) {
  if (passLength <= 0 || time < 0) return false;
  return ObservePass(static_cast<uint64_t>(time / passLength), seekNumber);
}

bool LoopPassCounter::ObservePass(uint64_t index, uint32_t seekNumber) {
  const auto pass = static_cast<int64_t>(std::min<uint64_t>(index, INT64_MAX));
  const bool fresh = m_pass < 0 || seekNumber != m_seekNumber;
  const int64_t before = m_pass;
  m_pass = pass;
  m_seekNumber = seekNumber;
  if (fresh || pass <= before) return false;
  m_count += static_cast<uint64_t>(pass - before);
  return true;
}

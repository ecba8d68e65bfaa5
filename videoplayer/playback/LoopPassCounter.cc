#include "playback/LoopPassCounter.h"

bool LoopPassCounter::Observe(int64_t time, int64_t passLength, uint32_t seekNumber) {
  if (passLength <= 0 || time < 0) return false;
  const int64_t pass = time / passLength;
  const bool fresh = m_pass < 0 || seekNumber != m_seekNumber;
  const int64_t before = m_pass;
  m_pass = pass;
  m_seekNumber = seekNumber;
  if (fresh || pass <= before) return false;
  m_count += static_cast<uint64_t>(pass - before);
  return true;
}

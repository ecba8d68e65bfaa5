#include "demux/LoopPassMap.h"

#include <algorithm>
#include <limits>

namespace {

bool FitsInt64(__int128 value) {
  return value >= std::numeric_limits<int64_t>::min() &&
         value <= std::numeric_limits<int64_t>::max();
}

}  // namespace

LoopPassMap::LoopPassMap() : m_mutex("LoopPassMap", "m_mutex", 100) {}

void LoopPassMap::SetFirstPassLength(int64_t length) {
  ZemScopedLock lock(m_mutex);
  m_firstLength = std::max<int64_t>(length, 0);
}

int64_t LoopPassMap::GetFirstPassLength() const {
  ZemScopedLock lock(m_mutex);
  return m_firstLength;
}

int64_t LoopPassMap::GetPassLength() const {
  ZemScopedLock lock(m_mutex);
  return m_passLength;
}

LoopPassMap::Pass LoopPassMap::Locate(int64_t time) const {
  ZemScopedLock lock(m_mutex);
  return Locate_Locked(time, nullptr);
}

bool LoopPassMap::BeginNext(int64_t loopStart, Pass* out) {
  ZemScopedLock lock(m_mutex);
  Segment tail;
  if (!TailFor_Locked(loopStart, &tail)) return false;
  Commit_Locked(tail);
  m_current = tail.first;
  *out = PassOf(tail, m_current);
  return true;
}

LoopPassMap::Pass LoopPassMap::SeekTo(int64_t time, int64_t loopStart) {
  ZemScopedLock lock(m_mutex);
  Segment tail;
  const bool haveTail = TailFor_Locked(loopStart, &tail);
  const Pass pass = Locate_Locked(time, haveTail ? &tail : nullptr);
  if (haveTail && pass.index > m_current) Commit_Locked(tail);
  m_current = pass.index;
  return pass;
}

int64_t LoopPassMap::Clamp_Locked(int64_t loopStart) const {
  return loopStart > 0 && loopStart < m_firstLength ? loopStart : 0;
}

bool LoopPassMap::BeginOf(const Segment& segment, uint64_t index, int64_t* begin) {
  const __int128 at = static_cast<__int128>(segment.begin) +
                      static_cast<__int128>(index - segment.first) * segment.length;
  if (!FitsInt64(at)) return false;
  *begin = static_cast<int64_t>(at);
  return true;
}

LoopPassMap::Pass LoopPassMap::PassOf(const Segment& segment, uint64_t index) {
  int64_t begin = 0;
  if (!BeginOf(segment, index, &begin)) begin = std::numeric_limits<int64_t>::max();
  return {index, begin - segment.start, segment.start};
}

// Segments hold passes in order, each up to the next one's first; with a
// tail, those after the reader's pass are stale and the tail follows it.
LoopPassMap::Pass LoopPassMap::Locate_Locked(int64_t time, const Segment* tail) const {
  if (m_firstLength <= 0 || time < m_firstLength) return {};
  const Segment* found = nullptr;
  for (size_t i = 0; i < m_count; ++i) {
    const Segment& s = m_segments[i];
    if (tail != nullptr && s.first > m_current) break;
    if (s.begin <= time) found = &s;
  }
  if (tail != nullptr && tail->begin <= time) found = tail;
  const Segment whole{1, m_firstLength, m_firstLength, 0};
  if (found == nullptr) found = &whole;  // no pass begun yet: as for L = 0
  const uint64_t index =
      found->first + static_cast<uint64_t>((time - found->begin) / found->length);
  return PassOf(*found, index);
}

bool LoopPassMap::TailFor_Locked(int64_t loopStart, Segment* tail) const {
  if (m_firstLength <= 0) return false;
  const int64_t start = Clamp_Locked(loopStart);
  const uint64_t next = m_current + 1;
  int64_t begin = m_firstLength;  // the end of pass 0
  if (m_current > 0) {
    const Segment* holder = nullptr;
    for (size_t i = 0; i < m_count && m_segments[i].first <= m_current; ++i) {
      holder = &m_segments[i];
    }
    const Segment whole{1, m_firstLength, m_firstLength, 0};
    if (holder == nullptr) holder = &whole;
    if (!BeginOf(*holder, next, &begin)) return false;
  }
  *tail = {next, begin, m_firstLength - start, start};
  return true;
}

void LoopPassMap::Commit_Locked(const Segment& tail) {
  while (m_count > 0 && m_segments[m_count - 1].first >= tail.first) --m_count;
  m_passLength = tail.length;
  if (m_count > 0 && m_segments[m_count - 1].start == tail.start) return;  // same loop start
  if (m_count == kSegments) {
    // The oldest change goes; the one after it now holds from pass 1 on.
    std::copy(m_segments.begin() + 1, m_segments.end(), m_segments.begin());
    --m_count;
    m_segments[0].first = 1;
    m_segments[0].begin = m_firstLength;
  }
  m_segments[m_count++] = tail;
}

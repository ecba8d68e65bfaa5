/*
 * Keeps cues and clusters in parallel vectors, where one index addresses one entry, and finds the
 * stream position to start from for a given time. Cues stay in the order added and are scanned in
 * full; clusters are sorted by position without duplicates. An entry whose append throws is
 * dropped, which keeps the vectors equally long.
 */
#include "demux/WebmSeekIndex.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

// Appends to every vector or to none (a failed growth undoes the others).
template <class A, class B, class C>
void AppendAll(TrackedVector<A>& a, A va, TrackedVector<B>& b, B vb, TrackedVector<C>* c, C vc) {
  // Counts the appends that succeeded: if the second throws, only the first is popped. The
  // exception ends here, so a caller can tell the failure only by an unchanged size.
  size_t pushed = 0;
  try {
    a.push_back(va);
    ++pushed;
    b.push_back(vb);
    ++pushed;
    if (c != nullptr) c->push_back(vc);
  } catch (const std::exception&) {
    if (pushed > 0) a.pop_back();
    if (pushed > 1) b.pop_back();
  }
}

}  // namespace

WebmSeekIndex::WebmSeekIndex()
    : m_cueTracks("WebmSeekIndex::m_cueTracks"),
      m_cueTimes("WebmSeekIndex::m_cueTimes"),
      m_cuePositions("WebmSeekIndex::m_cuePositions"),
      m_clusterPositions("WebmSeekIndex::m_clusterPositions"),
      m_clusterTimes("WebmSeekIndex::m_clusterTimes") {}

void WebmSeekIndex::AddCue(uint64_t trackNumber, int64_t time, uint64_t position) {
  AppendAll(m_cueTracks, trackNumber, m_cueTimes, time, &m_cuePositions, position);
}

int64_t WebmSeekIndex::FindCue(uint64_t trackNumber, int64_t time) const {
  int64_t best = -1;
  int64_t bestTime = INT64_MIN;
  for (size_t i = 0; i < m_cueTimes.size(); ++i) {
    // Equal times pass, so the cue added later wins. With cues at 0, 2000 and 5000, time 4000
    // picks the one at 2000; a time before them all leaves -1.
    if (m_cueTracks[i] != trackNumber || m_cueTimes[i] > time || m_cueTimes[i] < bestTime) continue;
    best = static_cast<int64_t>(m_cuePositions[i]);
    bestTime = m_cueTimes[i];
  }
  return best;
}

void WebmSeekIndex::AddCluster(uint64_t position, int64_t time) {
  const uint64_t* begin = m_clusterPositions.begin();
  const uint64_t* end = m_clusterPositions.end();
  const uint64_t* at = std::lower_bound(begin, end, position);
  if (at != end && *at == position) return;
  // Kept as a number because the append may reallocate and invalidate the pointers. Adding 200 to
  // 100 and 300 gives index 1.
  size_t index = static_cast<size_t>(at - begin);
  size_t oldSize = m_clusterPositions.size();
  AppendAll(m_clusterPositions, position, m_clusterTimes, time,
            static_cast<TrackedVector<int64_t>*>(nullptr), int64_t{0});
  if (m_clusterPositions.size() == oldSize) return;
  // Move the new entry from the back to its sorted place.
  std::rotate(m_clusterPositions.begin() + index, m_clusterPositions.end() - 1,
              m_clusterPositions.end());
  std::rotate(m_clusterTimes.begin() + index, m_clusterTimes.end() - 1, m_clusterTimes.end());
}

bool WebmSeekIndex::FindCluster(int64_t time, uint64_t* position, int64_t* clusterTime) const {
  // Searches from the highest position down, so the result is the furthest cluster in the file
  // that starts at or before the time.
  for (size_t i = m_clusterPositions.size(); i-- > 0;) {
    if (m_clusterTimes[i] <= time) {
      *position = m_clusterPositions[i];
      *clusterTime = m_clusterTimes[i];
      return true;
    }
  }
  return false;
}

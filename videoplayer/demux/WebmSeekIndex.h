// WebmSeekIndex: what the demuxer knows about seek points: the cue points of
// the file (track number, time, cluster position) and the clusters it has
// learnt while reading or walking (position, time). Times in ns, positions
// absolute in the stream. Storage is tracked; when it cannot grow the entry is
// dropped (seeks then start earlier, never wrong). Not copyable.
#pragma once

#include <cstdint>

#include "TrackableContainer.h"

class WebmSeekIndex {
 public:
  WebmSeekIndex();
  WebmSeekIndex(const WebmSeekIndex&) = delete;
  WebmSeekIndex& operator=(const WebmSeekIndex&) = delete;

  void AddCue(uint64_t trackNumber, int64_t time, uint64_t position);
  // Cluster position of the latest cue of the track at or before `time`; -1
  // when there is none.
  int64_t FindCue(uint64_t trackNumber, int64_t time) const;
  bool HasCues() const { return !m_cueTimes.empty(); }

  // Records a cluster once (by position).
  void AddCluster(uint64_t position, int64_t time);
  // The known cluster furthest into the stream that starts at or before
  // `time`; false when there is none.
  bool FindCluster(int64_t time, uint64_t* position, int64_t* clusterTime) const;

 private:
  TrackedVector<uint64_t> m_cueTracks;
  TrackedVector<int64_t> m_cueTimes;
  TrackedVector<uint64_t> m_cuePositions;
  TrackedVector<uint64_t> m_clusterPositions;  // ascending
  TrackedVector<int64_t> m_clusterTimes;
};

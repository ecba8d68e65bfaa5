// WebmSeekIndex: what the demuxer knows about seek points: the cue points of
// the file (track number, time, cluster position), the clusters it has
// learnt while reading or walking (position, time), and the clusters in
// which it has seen a key frame of a video track (track number, the first
// such key frame's time, cluster position). Times in ns, positions absolute
// in the stream. Storage is tracked; when it cannot grow the entry is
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

  // Records that the cluster at `position` holds a key frame of the track at
  // `time`; a cluster keeps the first one recorded (the earliest, as
  // clusters are read forward).
  void AddKeyFrame(uint64_t trackNumber, int64_t time, uint64_t position);
  // Cluster position of the latest key frame of the track at or before
  // `time`; -1 when none is known.
  int64_t FindKeyFrame(uint64_t trackNumber, int64_t time) const;
  bool HasKeyFrames(uint64_t trackNumber) const;

  // Records a cluster once (by position).
  void AddCluster(uint64_t position, int64_t time);
  // The known cluster furthest into the stream that starts at or before
  // `time`; false when there is none.
  bool FindCluster(int64_t time, uint64_t* position, int64_t* clusterTime) const;

 private:
  TrackedVector<uint64_t> m_cueTracks;
  TrackedVector<int64_t> m_cueTimes;
  TrackedVector<uint64_t> m_cuePositions;
  TrackedVector<uint64_t> m_keyTracks;
  TrackedVector<int64_t> m_keyTimes;
  TrackedVector<uint64_t> m_keyPositions;
  TrackedVector<uint64_t> m_clusterPositions;  // ascending
  TrackedVector<int64_t> m_clusterTimes;
};

#include "demux/WebmSeekIndex.h"

#include <cstdint>
#include <string>

#include "TestSupport.h"
#include "VeskHost.h"

namespace {

using WebmSeekIndexTest = test::TrackedLeakCheck;

// Cues of two tracks, added out of time order as a damaged file might hold them.
void AddCues(WebmSeekIndex& index) {
  // Each position is a tenth of its time, so the number a lookup returns tells which cue was
  // chosen.
  index.AddCue(1, 3000, 300);
  index.AddCue(2, 2500, 250);
  index.AddCue(1, 1000, 100);
  index.AddCue(1, 2000, 200);
  index.AddCue(2, 1500, 150);
}

struct CueLookup {
  uint64_t track;
  int64_t time;
  int64_t position;
};

TEST_F(WebmSeekIndexTest, FindsTheLatestCueOfTheTrackAtOrBeforeTheTime) {
  WebmSeekIndex index;
  EXPECT_FALSE(index.HasCues());
  EXPECT_EQ(index.FindCue(1, 5000), -1);
  AddCues(index);
  EXPECT_TRUE(index.HasCues());
  const CueLookup lookups[] = {
      {1, 999, -1},   {1, 1000, 100},      {1, 1999, 100}, {1, 2500, 200},
      {1, 3000, 300}, {1, INT64_MAX, 300}, {1, -1, -1},    {2, 1499, -1},
      {2, 2000, 150}, {2, 9000, 250},      {3, 9000, -1},
  };
  for (const CueLookup& l : lookups) {
    EXPECT_EQ(index.FindCue(l.track, l.time), l.position)
        << "track " << l.track << " at " << l.time;
  }
}

TEST_F(WebmSeekIndexTest, ARepeatedCueLeadsToTheSameCluster) {
  WebmSeekIndex index;
  AddCues(index);
  index.AddCue(1, 2000, 200);
  EXPECT_EQ(index.FindCue(1, 2000), 200);
  // The repeat must not disturb its neighbours: up to 2999 the answer stays 200, and from 3000 on
  // it is 300.
  EXPECT_EQ(index.FindCue(1, 2999), 200);
  EXPECT_EQ(index.FindCue(1, 3000), 300);
}

// When `found` is false, the last two fields are ignored.
struct ClusterLookup {
  int64_t time;
  bool found;
  uint64_t position;
  int64_t clusterTime;
};

void ExpectClusters(const WebmSeekIndex& index, std::initializer_list<ClusterLookup> lookups) {
  for (const ClusterLookup& l : lookups) {
    // The outputs start at 7 and must still be 7 after a failed lookup, so a caller's values
    // survive a miss.
    uint64_t position = 7;
    int64_t clusterTime = 7;
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(index.FindCluster(l.time, &position, &clusterTime), l.found) << "at " << l.time;
    EXPECT_EQ(position, l.found ? l.position : 7) << "at " << l.time;
    EXPECT_EQ(clusterTime, l.found ? l.clusterTime : 7) << "at " << l.time;
  }
}

TEST_F(WebmSeekIndexTest, FindsTheKnownClusterAtOrBeforeTheTimeWhateverTheOrderLearnt) {
  WebmSeekIndex index;
  ExpectClusters(index, {{1000, false, 0, 0}});
  index.AddCluster(300, 3000);  // learnt while reading, then walking back
  index.AddCluster(100, 1000);
  index.AddCluster(200, 2000);
  ExpectClusters(index, {{999, false, 0, 0},
                         {1000, true, 100, 1000},
                         {2500, true, 200, 2000},
                         {3000, true, 300, 3000},
                         {INT64_MAX, true, 300, 3000}});
}

TEST_F(WebmSeekIndexTest, AClusterIsRecordedOnceWithItsFirstTime) {
  WebmSeekIndex index;
  index.AddCluster(100, 1000);
  index.AddCluster(200, 2000);
  // The position identifies a cluster, so this second time for 200 is ignored. Had 500 replaced
  // 2000, the lookup at 600 would find cluster 200 instead of nothing.
  index.AddCluster(200, 500);
  index.AddCluster(100, 1000);
  ExpectClusters(index, {{600, false, 0, 0}, {1999, true, 100, 1000}, {2000, true, 200, 2000}});
}

// With times that do not grow with the position, the cluster furthest into
// the stream wins: reading from there never skips a block at or before the time.
TEST_F(WebmSeekIndexTest, TheClusterFurthestIntoTheStreamWins) {
  WebmSeekIndex index;
  index.AddCluster(200, 5000);
  index.AddCluster(300, 2000);
  index.AddCluster(100, 1000);
  ExpectClusters(index,
                 {{1500, true, 100, 1000}, {3000, true, 300, 2000}, {6000, true, 300, 2000}});
}

// A cue or cluster whose storage cannot grow is dropped whole; the entries
// already there and those added later still line up.
class WebmSeekIndexAllocationTest : public test::TrackedLeakCheck,
                                    public ::testing::WithParamInterface<const char*> {};

TEST_P(WebmSeekIndexAllocationTest, AnEntryThatCannotBeStoredIsDroppedWhole) {
  const std::string tag = GetParam();
  WebmSeekIndex index;
  // One cue and one cluster are stored before the failure is armed, to show that a later drop
  // leaves them intact.
  index.AddCue(1, 1000, 100);
  index.AddCluster(100, 1000);
  vesk_host::FailTrackedAllocations(tag.c_str(), 1);
  index.AddCue(1, 2000, 200);
  index.AddCluster(200, 2000);
  // Has to be switched off before the later additions, which are expected to be stored.
  vesk_host::FailTrackedAllocations(nullptr, 0);
  // An entry is spread over parallel vectors, and failure of any one must drop all of it. A cue
  // tag therefore loses the second cue but keeps the second cluster, and a cluster tag does the
  // reverse.
  const bool cueDropped = tag.find("m_cue") != std::string::npos;
  EXPECT_EQ(index.FindCue(1, 2500), cueDropped ? 100 : 200);
  ExpectClusters(index, {{2500, true, cueDropped ? 200u : 100u, cueDropped ? 2000 : 1000}});

  index.AddCue(2, 3000, 300);
  index.AddCluster(300, 3000);
  // Adds the dropped cluster again, or repeats it if it was stored. Both end in the same state, so
  // the cluster lookups below need no case split, while the cue at 2000 is not added again and
  // still does.
  index.AddCluster(200, 2000);
  EXPECT_EQ(index.FindCue(2, 3000), 300);
  EXPECT_EQ(index.FindCue(1, 3000), cueDropped ? 100 : 200);
  ExpectClusters(index, {{2500, true, 200, 2000}, {3000, true, 300, 3000}});
}

// One entry per track and cluster, the first key frame recorded, found by
// time whatever the order the clusters came in; a key frame that cannot be
// stored is dropped from all three vectors.
TEST_F(WebmSeekIndexTest, KeyFramesAreOnePerClusterAndTrack) {
  WebmSeekIndex index;
  EXPECT_FALSE(index.HasKeyFrames(1));
  EXPECT_EQ(index.FindKeyFrame(1, 5000), -1);
  index.AddKeyFrame(1, 2000, 300);
  index.AddKeyFrame(1, 0, 100);
  index.AddKeyFrame(1, 2500, 300);  // a later key frame of the same cluster
  index.AddKeyFrame(2, 1000, 200);  // another track
  EXPECT_TRUE(index.HasKeyFrames(1));
  EXPECT_EQ(index.FindKeyFrame(1, 1999), 100);
  EXPECT_EQ(index.FindKeyFrame(1, 2000), 300);
  EXPECT_EQ(index.FindKeyFrame(1, 2400), 300);
  EXPECT_EQ(index.FindKeyFrame(2, 5000), 200);
  EXPECT_EQ(index.FindKeyFrame(2, 999), -1);
  for (const char* tag : {"WebmSeekIndex::m_keyTracks", "WebmSeekIndex::m_keyTimes",
                          "WebmSeekIndex::m_keyPositions"}) {
    vesk_host::FailTrackedAllocations(tag, 1);
    index.AddKeyFrame(1, 4000, 500);
    vesk_host::FailTrackedAllocations(nullptr, 0);
    EXPECT_EQ(index.FindKeyFrame(1, 4000), 300) << tag;
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, WebmSeekIndexAllocationTest,
                         ::testing::Values("WebmSeekIndex::m_cueTracks",
                                           "WebmSeekIndex::m_cueTimes",
                                           "WebmSeekIndex::m_cuePositions",
                                           "WebmSeekIndex::m_clusterPositions",
                                           "WebmSeekIndex::m_clusterTimes"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(sizeof("WebmSeekIndex::m_") - 1);
                         });

}  // namespace

#include "demux/LoopPassMap.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kD = 3000 * kMs;  // the first pass's length

struct Located {
  int64_t time;
  uint64_t pass;
  int64_t offset;
  int64_t start;
};

void ExpectLocated(const LoopPassMap& map, const std::vector<Located>& cases) {
  for (const Located& c : cases) {
    const LoopPassMap::Pass pass = map.Locate(c.time);
    EXPECT_EQ(pass.index, c.pass) << "time " << c.time / kMs << " ms";
    EXPECT_EQ(pass.offset, c.offset) << "time " << c.time / kMs << " ms";
    EXPECT_EQ(pass.start, c.start) << "time " << c.time / kMs << " ms";
    // Every time lies within the file, from its pass's loop start on.
    EXPECT_GE(c.time - pass.offset, pass.start);
    EXPECT_LT(c.time - pass.offset, kD);
  }
}

LoopPassMap::Pass Begin(LoopPassMap& map, int64_t loopStart) {
  LoopPassMap::Pass pass;
  EXPECT_TRUE(map.BeginNext(loopStart, &pass));
  return pass;
}

TEST(LoopPassMapTest, PassesAfterTheFirstAreTheLengthLessTheLoopStart) {
  LoopPassMap map;
  map.SetFirstPassLength(kD);
  const LoopPassMap::Pass first = Begin(map, 1000 * kMs);
  EXPECT_EQ(first.index, 1u);
  EXPECT_EQ(first.offset, 2000 * kMs);  // k(D - L)
  EXPECT_EQ(map.GetPassLength(), 2000 * kMs);
  ExpectLocated(map, {
                         {0, 0, 0, 0},
                         {kD - 1, 0, 0, 0},
                         {kD, 1, 2000 * kMs, 1000 * kMs},  // the loop start of pass 1
                         {4999 * kMs, 1, 2000 * kMs, 1000 * kMs},
                         // Beyond the passes begun: as if the loop start held.
                         {5000 * kMs, 2, 4000 * kMs, 1000 * kMs},
                         {9000 * kMs + 5, 4, 8000 * kMs, 1000 * kMs},
                     });
}

TEST(LoopPassMapTest, ANewLoopStartHoldsFromTheNextPassBegun) {
  LoopPassMap map;
  map.SetFirstPassLength(kD);
  Begin(map, 1000 * kMs);                                  // pass 1: [3000, 5000)
  const LoopPassMap::Pass second = Begin(map, 500 * kMs);  // pass 2: [5000, 7500)
  EXPECT_EQ(second.offset, 4500 * kMs);
  EXPECT_EQ(map.GetPassLength(), 2500 * kMs);
  const LoopPassMap::Pass third = Begin(map, 0);  // pass 3: [7500, 10500)
  EXPECT_EQ(third.offset, 7500 * kMs);
  ExpectLocated(map, {
                         {4999 * kMs, 1, 2000 * kMs, 1000 * kMs},
                         {5000 * kMs, 2, 4500 * kMs, 500 * kMs},
                         {7499 * kMs, 2, 4500 * kMs, 500 * kMs},
                         {7500 * kMs, 3, 7500 * kMs, 0},
                         {10500 * kMs, 4, 10500 * kMs, 0},
                     });
}

TEST(LoopPassMapTest, ALoopStartAtOrPastTheFirstPassCountsAsZero) {
  for (int64_t loopStart : {kD, kD + 1, std::numeric_limits<int64_t>::max()}) {
    LoopPassMap map;
    map.SetFirstPassLength(kD);
    const LoopPassMap::Pass pass = Begin(map, loopStart);
    EXPECT_EQ(pass.offset, kD);
    EXPECT_EQ(pass.start, 0);
  }
}

TEST(LoopPassMapTest, ASeekLandsAtTheLoopStartPlusTheTimeIntoItsPass) {
  struct Case {
    int64_t target;
    uint64_t pass;
    int64_t inFile;
  };
  // L = 1000 ms: target >= D lands at L + (target - D) mod (D - L).
  for (const Case& c : std::vector<Case>{{500 * kMs, 0, 500 * kMs},
                                         {kD, 1, 1000 * kMs},
                                         {4000 * kMs, 1, 2000 * kMs},
                                         {5000 * kMs, 2, 1000 * kMs},
                                         {12345 * kMs, 5, 2345 * kMs}}) {
    LoopPassMap map;
    map.SetFirstPassLength(kD);
    const LoopPassMap::Pass pass = map.SeekTo(c.target, 1000 * kMs);
    EXPECT_EQ(pass.index, c.pass) << c.target / kMs;
    EXPECT_EQ(c.target - pass.offset, c.inFile) << c.target / kMs;
    // The passes up to it now lie so, and the next one begun follows it.
    EXPECT_EQ(map.Locate(c.target).offset, pass.offset);
    const LoopPassMap::Pass next = Begin(map, 1000 * kMs);
    EXPECT_EQ(next.index, c.pass + 1);
    EXPECT_EQ(next.offset, pass.offset + kD - 1000 * kMs);  // offset(k+1) = offset(k) + D - L
  }
}

TEST(LoopPassMapTest, ASeekBackKeepsThePassesBeforeAndTheNextPassTakesTheNewStart) {
  LoopPassMap map;
  map.SetFirstPassLength(kD);
  Begin(map, 1000 * kMs);  // pass 1: [3000, 5000)
  Begin(map, 1000 * kMs);  // pass 2: [5000, 7000)
  Begin(map, 500 * kMs);   // pass 3: [7000, 9500), dropped by the seek back
  const LoopPassMap::Pass back = map.SeekTo(3500 * kMs, 2000 * kMs);
  EXPECT_EQ(back.index, 1u);
  EXPECT_EQ(back.offset, 2000 * kMs);
  const LoopPassMap::Pass next = Begin(map, 2000 * kMs);  // pass 2 again: [5000, 6000)
  EXPECT_EQ(next.index, 2u);
  EXPECT_EQ(next.offset, 3000 * kMs);
  EXPECT_EQ(Begin(map, 2000 * kMs).offset, 4000 * kMs);  // pass 3: [6000, 7000)
  ExpectLocated(map, {
                         {3500 * kMs, 1, 2000 * kMs, 1000 * kMs},
                         {5500 * kMs, 2, 3000 * kMs, 2000 * kMs},
                         {6000 * kMs, 3, 4000 * kMs, 2000 * kMs},
                         {7200 * kMs, 4, 5000 * kMs, 2000 * kMs},
                     });
}

TEST(LoopPassMapTest, WithoutTheFirstPassLengthEveryTimeLiesInTheFirstPass) {
  LoopPassMap map;
  EXPECT_EQ(map.Locate(10 * kD).index, 0u);
  EXPECT_EQ(map.SeekTo(10 * kD, 0).offset, 0);
  LoopPassMap::Pass pass;
  EXPECT_FALSE(map.BeginNext(0, &pass));
  map.SetFirstPassLength(kD);
  EXPECT_TRUE(map.BeginNext(0, &pass));
  EXPECT_EQ(pass.offset, kD);
}

TEST(LoopPassMapTest, APassThatWouldBeginBeyondTheTimesIsNotBegun) {
  const int64_t huge = int64_t{1} << 62;
  for (int64_t loopStart : {int64_t{0}, huge / 2}) {
    LoopPassMap map;
    map.SetFirstPassLength(huge);
    LoopPassMap::Pass pass;
    EXPECT_TRUE(map.BeginNext(loopStart, &pass));  // pass 1 begins at 2^62
    EXPECT_EQ(pass.offset, huge - loopStart);
    // Pass 2 begins at 2^63 (does not fit) or at 2^62 + 2^61 (fits), pass 3 at 2^63.
    EXPECT_EQ(map.BeginNext(loopStart, &pass), loopStart != 0);
    EXPECT_FALSE(map.BeginNext(loopStart, &pass));
    EXPECT_EQ(map.Locate(huge + 1).index, 1u);
  }
}

TEST(LoopPassMapTest, ManyChangesKeepTheRecentPassesInPlace) {
  LoopPassMap map;
  map.SetFirstPassLength(kD);
  int64_t offset = 0;
  int64_t begin = kD;
  for (int i = 0; i < 3 * static_cast<int>(LoopPassMap::kSegments); ++i) {
    const int64_t loopStart = (i % 2 == 0 ? 1000 : 2000) * kMs;
    const LoopPassMap::Pass pass = Begin(map, loopStart);
    offset = begin - loopStart;
    EXPECT_EQ(pass.offset, offset) << i;
    const LoopPassMap::Pass located = map.Locate(begin);
    EXPECT_EQ(located.index, static_cast<uint64_t>(i + 1));
    EXPECT_EQ(located.offset, offset);
    begin += kD - loopStart;
  }
}

}  // namespace

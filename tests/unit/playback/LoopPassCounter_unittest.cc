#include "playback/LoopPassCounter.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr int64_t kPass = 2000000000;  // 2 s
constexpr int64_t kFrame = 16666667;

struct Presented {
  int64_t time;
  int64_t passLength;
  uint32_t seekNumber;
  bool counts;     // Observe's answer
  uint64_t total;  // the count after it
};

void Play(LoopPassCounter& counter, const std::vector<Presented>& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    const Presented& f = frames[i];
    EXPECT_EQ(counter.Observe(f.time, f.passLength, f.seekNumber), f.counts) << "frame " << i;
    EXPECT_EQ(counter.GetCount(), f.total) << "frame " << i;
  }
}

TEST(LoopPassCounterTest, CountsEachBoundaryOnceInTheFrameThatCrossesIt) {
  LoopPassCounter counter;
  Play(counter, {
                    {0, kPass, 0, false, 0},
                    {kPass - kFrame, kPass, 0, false, 0},
                    {kPass, kPass, 0, true, 1},  // the first picture of pass 1
                    {kPass + kFrame, kPass, 0, false, 1},
                    {kPass + kFrame, kPass, 0, false, 1},  // held (paused): no new pass
                    {2 * kPass + 3, kPass, 0, true, 2},
                    {3 * kPass, kPass, 0, true, 3},
                    // A pass shorter than a frame: both boundaries crossed count.
                    {5 * kPass, kPass, 0, true, 5},
                });
}

TEST(LoopPassCounterTest, ASeekIsNoBoundaryAndKeepsTheCount) {
  LoopPassCounter counter;
  Play(counter, {
                    {kPass - kFrame, kPass, 0, false, 0},
                    {kPass, kPass, 0, true, 1},
                    // Back into pass 0, then forward to pass 3: no boundary.
                    {kPass / 2, kPass, 1, false, 1},
                    {kPass / 2 + kFrame, kPass, 1, false, 1},
                    {3 * kPass + kFrame, kPass, 2, false, 1},
                    {4 * kPass, kPass, 2, true, 2},
                });
}

TEST(LoopPassCounterTest, NothingCountsWithoutAPassLengthOrATime) {
  LoopPassCounter counter;
  Play(counter, {
                    {0, 0, 0, false, 0},
                    {3 * kPass, 0, 0, false, 0},  // not looped: no length
                    {-1, kPass, 0, false, 0},
                    // The length known at last: the first time is the start.
                    {kPass - kFrame, kPass, 0, false, 0},
                    {kPass, kPass, 0, true, 1},
                });
}

TEST(LoopPassCounterTest, ResetAndANewStreamStartAfresh) {
  LoopPassCounter counter;
  Play(counter, {{0, kPass, 0, false, 0}, {kPass, kPass, 0, true, 1}});
  // A new stream restarts its seek numbers: its first time is no boundary.
  counter.ForgetPosition();
  Play(counter, {{3 * kPass, kPass, 0, false, 1}, {4 * kPass, kPass, 0, true, 2}});
  counter.Reset();
  Play(counter, {{5 * kPass, kPass, 0, false, 0}, {6 * kPass, kPass, 0, true, 1}});
}

}  // namespace

// With a loop start the passes are of unequal length and the caller finds the
// pass of each time presented.
TEST(LoopPassCounterTest, CountsThePassesItIsGiven) {
  struct Frame {
    uint64_t pass;
    uint32_t seekNumber;
    bool counts;
    uint64_t total;
  };
  LoopPassCounter counter;
  for (const Frame& f : std::vector<Frame>{{0, 0, false, 0},
                                           {1, 0, true, 1},
                                           {1, 0, false, 1},
                                           {3, 0, true, 3},
                                           {7, 1, false, 3},  // a seek lands there
                                           {8, 1, true, 4}}) {
    EXPECT_EQ(counter.ObservePass(f.pass, f.seekNumber), f.counts) << f.pass;
    EXPECT_EQ(counter.GetCount(), f.total) << f.pass;
  }
}

#include "playback/FramePacer.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;
constexpr uint64_t kStart = 5000 * kMs;  // the clock reads ns (frequency 1e9)

// Feeds readings `intervals` apart (ns) after a first one at kStart.
FramePacer Paced(const std::vector<int64_t>& intervals) {
  FramePacer pacer;
  uint64_t now = kStart;
  pacer.OnEngineFrame(now);
  for (int64_t interval : intervals) {
    now += static_cast<uint64_t>(interval);
    pacer.OnEngineFrame(now);
  }
  return pacer;
}

std::vector<int64_t> Repeated(int64_t interval, int count) {
  return std::vector<int64_t>(static_cast<size_t>(count), interval);
}

std::vector<int64_t> Joined(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct IntervalCase {
  const char* name;
  std::vector<int64_t> intervals;
  int64_t interval;  // expected
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class FramePacerIntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(FramePacerIntervalTest, IsTheMedianOfRecentFramesCapped) {
  const auto& c = GetParam();
  FramePacer pacer = Paced(c.intervals);
  EXPECT_EQ(pacer.GetInterval(), c.interval);
  EXPECT_EQ(pacer.GetLookahead(), c.interval / 2);
}

const int64_t kFrame60 = 16666667;

INSTANTIATE_TEST_SUITE_P(
    Cases, FramePacerIntervalTest,
    ::testing::Values(
        IntervalCase{"FirstFrame", {}, 0}, IntervalCase{"RepeatedReadings", {0, 0, 0}, 0},
        IntervalCase{"RepeatedReadingsAreNoFrames", Joined(Repeated(kFrame60, 5), {0, 0, 0}),
                     kFrame60},
        IntervalCase{"Regular", Repeated(kFrame60, 20), kFrame60},
        IntervalCase{"OneSpike", Joined(Repeated(kFrame60, 8), {40 * kMs}), kFrame60},
        IntervalCase{"OneSpikeAmongFew", {10 * kMs, 10 * kMs, 400 * kMs}, 10 * kMs},
        IntervalCase{"CappedAfterALongPause", {10 * kMs, 900 * kMs, 900 * kMs}, 50 * kMs},
        IntervalCase{"SlowEngine", Repeated(100 * kMs, 10), 50 * kMs},
        IntervalCase{"RecentFramesOnly", Joined(Repeated(10 * kMs, 20), Repeated(20 * kMs, 9)),
                     20 * kMs}),
    [](const auto& info) { return std::string(info.param.name); });

// With readings jittered by up to 1 ms either way, the reading plus the frame
// offset keeps close to the frames' regular beat.
TEST(FramePacerTest, TheFrameOffsetTakesTheJitterOut) {
  for (int64_t frame : {kFrame60, int64_t{1000000000 / 144}, int64_t{1000000000 / 30}}) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> jitter(-kMs, kMs);
    FramePacer pacer;
    int64_t worst = 0;
    for (int64_t k = 0; k < 600; ++k) {
      const int64_t reading = static_cast<int64_t>(kStart) + k * frame + jitter(random);
      pacer.OnEngineFrame(static_cast<uint64_t>(reading));
      const int64_t beat = static_cast<int64_t>(kStart) + k * frame;
      const int64_t error = std::llabs(reading + pacer.GetFrameOffset() - beat);
      if (k >= 60) worst = std::max<int64_t>(worst, error);
    }
    // The beat may sit off the true one by a constant: what counts is that
    // it no longer follows each reading's jitter.
    EXPECT_LT(worst, kMs / 2) << frame;
  }
}

TEST(FramePacerTest, AHitchRestartsTheBeat) {
  std::vector<int64_t> intervals = Repeated(kFrame60, 30);
  intervals.push_back(kFrame60 + 3 * kMs);  // off by more than jitter, less than half a frame
  FramePacer pacer = Paced(intervals);
  EXPECT_LT(pacer.GetFrameOffset(), -kMs);  // the reading came late: the beat was earlier
  pacer = Paced(Joined(intervals, {120 * kMs}));
  EXPECT_EQ(pacer.GetFrameOffset(), 0);
  EXPECT_EQ(pacer.GetInterval(), kFrame60);
}

}  // namespace

// UnwrappedCounter and the sinks' clock sums: 64-bit totals from 32-bit
// readings, and sums that stop at INT64_MAX instead of overflowing.
#include "audio/UnwrappedCounter.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(UnwrappedCounterTest, EveryReadingAddsItsForwardDistanceAcrossWraps) {
  struct Case {
    uint32_t start;
    std::vector<uint32_t> readings;
    uint64_t total;
  };
  const std::vector<Case> cases = {
      {0, {0, 10, 10}, 10},
      {0xFFFFFFF0u, {0xFFFFFFFFu, 0, 15}, 31},  // 15 to the last count, 1 to 0, 15 on
      {5, {4}, 0xFFFFFFFFull},                  // one short of a whole turn is forward
      // Three turns and a bit, in readings less than a turn apart.
      {7, {0x80000007u, 7, 0x80000007u, 7, 0x80000007u, 7, 8}, 3 * (1ull << 32) + 1},
  };
  for (const Case& c : cases) {
    UnwrappedCounter counter;
    counter.Advance(123);  // what came before the restart does not count
    counter.Restart(c.start);
    EXPECT_EQ(counter.Total(), 0u);
    uint64_t last = 0;
    for (uint32_t reading : c.readings) {
      const uint64_t total = counter.Advance(reading);
      EXPECT_GE(total, last);
      last = total;
    }
    EXPECT_EQ(counter.Total(), c.total) << c.start;
  }
}

TEST(UnwrappedCounterTest, TimeSumsStopAtTheLargestTime) {
  struct Case {
    int64_t time;
    uint64_t offset;
    int64_t sum;
  };
  for (const Case& c : std::vector<Case>{
           {5, 7, 12},
           {kMax - 1, 1, kMax},
           {kMax - 1, 2, kMax},
           {kMax, ~0ull, kMax},
           {0, ~0ull, kMax},
           {-5, 3, -2},
           {-5, 5, 0},
           {-5, 8, 3},
           {kMin, 0, kMin},
           {kMin, ~0ull, kMax},
           {kMin, 1ull << 63, 0},
       }) {
    EXPECT_EQ(AddSaturated(c.time, c.offset), c.sum) << c.time << " + " << c.offset;
  }
}

TEST(UnwrappedCounterTest, ScaledCountsTruncateWithoutOverflowingTheProduct) {
  EXPECT_EQ(ScaledCount(1, 48000, 1000000000), 20833u);  // 20.833 us in ns
  EXPECT_EQ(ScaledCount(48000, 48000, 1000000000), 1000000000u);
  EXPECT_EQ(ScaledCount(44101, 44100, 1000000), 1000022u);
  // A week of 48 kHz frames, whose product with 10^9 would pass 2^64.
  const uint64_t week = 7ull * 86400 * 48000 + 1;
  EXPECT_EQ(ScaledCount(week, 48000, 1000000000), 7ull * 86400 * 1000000000 + 20833);
  EXPECT_EQ(ScaledCount(1ull << 40, 48000, 1000000000),
            static_cast<uint64_t>((static_cast<unsigned __int128>(1) << 40) * 1000000000 / 48000));
}

}  // namespace

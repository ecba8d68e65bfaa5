// The media time sums: sums that stop at the ends of the range instead of
// overflowing, and counts scaled to time without overflowing the product.
#include "media/MediaTime.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(MediaTimeTest, SignedSumsStopAtTheEndsOfTheRange) {
  struct Case {
    int64_t a, b, sum, difference;
  };
  for (const Case& c : std::vector<Case>{
           {5, 7, 12, -2},
           {kMax, 1, kMax, kMax - 1},
           {kMax, kMax, kMax, 0},
           {kMin, -1, kMin, kMin + 1},
           {kMin, kMax, -1, kMin},
           {-1, kMin, kMin, kMax},
           {0, kMin, kMin, kMax},
       }) {
    EXPECT_EQ(SaturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(SaturatingSub(c.a, c.b), c.difference) << c.a << " - " << c.b;
  }
}

TEST(MediaTimeTest, ScriptTimesBeyondTheLargestClampToIt) {
  EXPECT_EQ(ClampToMediaTime(0), 0);
  EXPECT_EQ(ClampToMediaTime(static_cast<uint64_t>(kMax)), kMax);
  EXPECT_EQ(ClampToMediaTime(static_cast<uint64_t>(kMax) + 1), kMax);
  EXPECT_EQ(ClampToMediaTime(~0ull), kMax);
}

TEST(MediaTimeTest, UnsignedOffsetsStopAtTheLargestTime) {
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
    EXPECT_EQ(SaturatingAddOffset(c.time, c.offset), c.sum) << c.time << " + " << c.offset;
  }
}

TEST(MediaTimeTest, ScaledCountsTruncateWithoutOverflowingTheProduct) {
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

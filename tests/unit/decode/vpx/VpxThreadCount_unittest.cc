#include "decode/vpx/VpxThreadCount.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct SizeCase {
  uint32_t width, height, full, threads;
};

TEST(VpxThreadCountTest, ThePictureSizeGivesOneThreadPer1080p) {
  const std::vector<SizeCase> cases = {
      {160, 90, 4, 1},    {1920, 1080, 4, 1}, {1920, 1088, 4, 1},
      {2560, 1440, 4, 2}, {3840, 2160, 4, 4}, {7680, 4320, 4, 4},
      {3840, 2160, 2, 2}, {3840, 2160, 0, 1}, {0, 0, 4, 1},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(VpxThreadCount::ForPictureSize(c.width, c.height, c.full), c.threads)
        << c.width << "x" << c.height << " of " << c.full;
  }
}

// Feeds `pictures` pictures, `ahead` of them into a full queue, then a key
// frame of 1080p; returns the count chosen for it.
uint32_t AfterWindow(VpxThreadCount& count, uint32_t pictures, uint32_t ahead) {
  for (uint32_t i = 0; i < pictures; ++i) count.OnPicture(i < ahead);
  return count.AtKeyFrame(1920, 1080);
}

TEST(VpxThreadCountTest, StartsFullDropsWhenAheadAndRisesWhenBehind) {
  VpxThreadCount count(4);
  EXPECT_EQ(count.Current(), 4u);
  // Too short a window decides nothing, and its pictures count in the next.
  EXPECT_EQ(AfterWindow(count, VpxThreadCount::kWindow - 1, VpxThreadCount::kWindow - 1), 4u);
  EXPECT_EQ(AfterWindow(count, 1, 1), 1u);
  EXPECT_EQ(count.Current(), 1u);
  // Between the shares: kept.
  EXPECT_EQ(AfterWindow(count, 100, 30), 1u);
  // Behind: the full count again, then down once ahead.
  EXPECT_EQ(AfterWindow(count, 100, 19), 4u);
  EXPECT_EQ(AfterWindow(count, 100, 30), 4u);
  EXPECT_EQ(AfterWindow(count, 100, 50), 1u);
}

TEST(VpxThreadCountTest, ADecoderAlwaysBehindKeepsTheFullCount) {
  VpxThreadCount count(4);
  for (int window = 0; window < 5; ++window) {
    EXPECT_EQ(AfterWindow(count, 60, 0), 4u) << "window " << window;
  }
}

}  // namespace

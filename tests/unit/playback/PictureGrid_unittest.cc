#include "playback/PictureGrid.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1000000;

// Picture n of a clip at `fps`, from `start`, rounded to whole ms as in WebM.
int64_t Rounded(int64_t n, int64_t fps, int64_t start = 0) {
  return start + (n * 1000 + fps / 2) / fps * kMs;
}

TEST(PictureGridTest, RoundedTimestampsGetTheirRegularTimes) {
  for (int64_t fps : {24, 30, 50, 60}) {
    PictureGrid grid;
    int64_t worst = 0;
    for (int64_t n = 0; n < 100; ++n) {
      grid.Add(Rounded(n, fps, 7 * kMs));
      if (n < PictureGrid::kSpan) continue;
      const int64_t exact = 7 * kMs + n * 1000000000 / fps;
      worst = std::max<int64_t>(worst, std::llabs(grid.Regular(Rounded(n, fps, 7 * kMs)) - exact));
    }
    EXPECT_LT(worst, kMs / 10) << fps << " fps";
  }
}

TEST(PictureGridTest, TooFewPicturesOrOffTheGridKeepTheirTimestamps) {
  PictureGrid grid;
  for (int64_t n = 0; n + 1 < PictureGrid::kLeast; ++n) grid.Add(Rounded(n, 60));
  EXPECT_EQ(grid.Regular(Rounded(3, 60)), Rounded(3, 60));
  for (int64_t n = PictureGrid::kLeast - 1; n < 20; ++n) grid.Add(Rounded(n, 60));
  EXPECT_NE(grid.Regular(Rounded(3, 60)), Rounded(3, 60));
  EXPECT_EQ(grid.Regular(Rounded(3, 60) + 6 * kMs), Rounded(3, 60) + 6 * kMs);
}

TEST(PictureGridTest, APictureOffTheLineStartsANewGrid) {
  PictureGrid grid;
  for (int64_t n = 0; n < 20; ++n) grid.Add(Rounded(n, 60));
  grid.Add(5000 * kMs);  // ahead, on the same grid: it goes on
  EXPECT_EQ(grid.GetCount(), 21u);
  grid.Add(5508 * kMs);  // off it (a seek, a gap): a new grid
  EXPECT_EQ(grid.GetCount(), 1u);
  EXPECT_EQ(grid.Regular(5508 * kMs), 5508 * kMs);
  grid.Add(4000 * kMs);  // not later: ignored
  EXPECT_EQ(grid.GetCount(), 1u);
  grid.Reset();
  grid.Add(4000 * kMs);
  EXPECT_EQ(grid.GetCount(), 1u);
}

}  // namespace

#include "playback/PictureCadence.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kFrame = 16666667;  // 60 Hz

TEST(PictureCadenceTest, WithoutAnIntervalTheSuccessorIsDueAtTheMediaTime) {
  PictureCadence cadence;
  EXPECT_FALSE(cadence.Supersedes(0, 40 * kMs, 40 * kMs - 1, 0));
  EXPECT_TRUE(cadence.Supersedes(0, 40 * kMs, 40 * kMs, 0));
  EXPECT_FALSE(cadence.Supersedes(0, -1, 40 * kMs, 0));  // negative: never due
}

// (A picture right at the threshold would move the lookahead: these lie
// 1 ms to either side.)
TEST(PictureCadenceTest, WithAnIntervalTheSuccessorIsDueHalfAFrameAhead) {
  PictureCadence early, due;
  EXPECT_EQ(early.GetLookahead(kFrame), kFrame / 2);
  EXPECT_FALSE(early.Supersedes(0, 40 * kMs, 40 * kMs - kFrame / 2 - kMs, kFrame));
  EXPECT_TRUE(due.Supersedes(0, 40 * kMs, 40 * kMs - kFrame / 2 + kMs, kFrame));
  EXPECT_EQ(early.GetLookahead(kFrame), kFrame / 2);
  EXPECT_EQ(due.GetLookahead(kFrame), kFrame / 2);
}

// 24 fps from 0 on 60 Hz: every second picture falls exactly on a frame's
// middle (41.7 ms = 2.5 frames), where rounding to 42 ms and any jitter
// would decide. The lookahead moves clear of those phases, within a quarter
// to a half frame.
TEST(PictureCadenceTest, TheLookaheadMovesClearOfThePicturesPhase) {
  PictureCadence cadence;
  int64_t front = 0;
  for (int64_t n = 1; n < 40; ++n) {
    const int64_t next = (n * 1000 + 12) / 24 * kMs;
    const int64_t frameOfNext = next / kFrame;  // the frame whose middle it nears
    cadence.Supersedes(front, next, frameOfNext * kFrame, kFrame);
    front = next;
  }
  const int64_t lookahead = cadence.GetLookahead(kFrame);
  EXPECT_GE(lookahead, kFrame / 4);
  EXPECT_LT(lookahead, kFrame / 2 - 2 * kMs);
  // Another interval (the engine changed its rate) starts from half again.
  EXPECT_EQ(cadence.GetLookahead(2 * kFrame), kFrame);
  cadence.Reset();
  EXPECT_EQ(cadence.GetLookahead(kFrame), kFrame / 2);
}

TEST(PictureCadenceTest, ShownIsTheLastPictureAFrameShowed) {
  PictureCadence cadence;
  EXPECT_FALSE(cadence.WasShown(0));
  cadence.Show(40 * kMs);
  EXPECT_TRUE(cadence.WasShown(40 * kMs));
  EXPECT_FALSE(cadence.WasShown(80 * kMs));
  cadence.Reset();
  EXPECT_FALSE(cadence.WasShown(40 * kMs));
}

}  // namespace

#include "TestSupport.h"
#include "ZemStopwatch.h"

namespace {

class StopwatchTest : public ::testing::Test {
 protected:
  void SetUp() override { vesk_host::SetManualClock(true); }
  void TearDown() override { vesk_host::SetManualClock(false); }
  static void Advance(uint64_t ns) { vesk_host::AdvanceClock(ns); }
};

TEST_F(StopwatchTest, NeverStartedReadsZero) {
  Stopwatch watch;
  Advance(5'000'000);
  EXPECT_FALSE(watch.IsStarted());
  EXPECT_FALSE(watch.IsPaused());
  EXPECT_EQ(watch.GetElapsedNs(), 0u);
}

TEST_F(StopwatchTest, ElapsedHasMicrosecondResolution) {
  Stopwatch watch;
  watch.Start();
  Advance(1'234'567);
  // The part below a microsecond is cut off on reading but not lost: 1,234,567 + 999 = 1,235,566
  // ns, which then reads 1,235,000.
  EXPECT_EQ(watch.GetElapsedNs(), 1'234'000u);
  Advance(999);
  EXPECT_EQ(watch.GetElapsedNs(), 1'235'000u);
}

TEST_F(StopwatchTest, NestedPausesExcludeTheWholePausedInterval) {
  Stopwatch watch;
  watch.Start();
  Advance(1'000'000);
  watch.Pause();
  watch.Pause();
  Advance(7'000'000);
  // Two pauses need two resumes, so the 3 ms that follow are still left out.
  watch.Resume();
  EXPECT_TRUE(watch.IsPaused());
  Advance(3'000'000);
  EXPECT_EQ(watch.GetElapsedNs(), 1'000'000u);
  watch.Resume();
  EXPECT_FALSE(watch.IsPaused());
  Advance(2'000'000);
  EXPECT_EQ(watch.GetElapsedNs(), 3'000'000u);
}

TEST_F(StopwatchTest, StartRestartsFromZeroAndKeepsThePauseDepth) {
  Stopwatch watch;
  watch.Start();
  Advance(4'000'000);
  watch.Pause();
  // Restarting while paused drops the 4 ms but not the pause, so time counts only after Resume.
  watch.Start();
  Advance(2'000'000);
  EXPECT_TRUE(watch.IsPaused());
  EXPECT_EQ(watch.GetElapsedNs(), 0u);
  watch.Resume();
  Advance(1'000'000);
  EXPECT_EQ(watch.GetElapsedNs(), 1'000'000u);
}

TEST_F(StopwatchTest, LongIntervalsDoNotOverflow) {
  Stopwatch watch;
  watch.Start();
  // 3.6e14 ns, far beyond 32 bits.
  const uint64_t hundredHours = 100ull * 3600 * 1'000'000'000;
  Advance(hundredHours);
  EXPECT_EQ(watch.GetElapsedNs(), hundredHours);
}

}  // namespace

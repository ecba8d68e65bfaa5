#include "playback/MediaClock.h"

#include <gtest/gtest.h>

#include "MediaFakes.h"
#include "TestSupport.h"

namespace {

constexpr int64_t kMs = 1000000;

// On the engine's manual clock, so the stopwatch moves only when told.
class MediaClockTest : public test::TrackedLeakCheck {
 protected:
  void SetUp() override {
    test::TrackedLeakCheck::SetUp();
    vesk_host::SetManualClock(true);
  }
  void TearDown() override {
    vesk_host::SetManualClock(false);
    test::TrackedLeakCheck::TearDown();
  }
  // A lease holding the fake sink, with one pause level on it.
  void HoldSink() { ASSERT_EQ(m_lease.Settle(false, 1), SinkLease::Claim::kHeld); }

  test::CallLog m_log;
  test::FakeSink m_sink{&m_log};
  int m_owner = 0;
  SinkLease m_lease{&m_sink, &m_owner};
  SinkLease m_noSink{nullptr, &m_owner};
};

// Without a sink the stopwatch counts from the target; pause levels nest.
TEST_F(MediaClockTest, WithoutASinkTheStopwatchRunsFromTheTarget) {
  MediaClock clock(m_noSink);
  clock.Pause();
  clock.Start(500 * kMs);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(clock.Now(), 500 * kMs);  // started paused
  clock.Resume();
  vesk_host::AdvanceClock(100 * kMs);
  clock.Pause();
  clock.Pause();
  clock.Resume();
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(clock.Now(), 600 * kMs);
  clock.Resume();
  vesk_host::AdvanceClock(40 * kMs);
  EXPECT_EQ(clock.Now(), 640 * kMs);
}

// At a rate the stopwatch counts that much media time per engine time, from
// where it stands at the change (no jump), paused or not; 1.0 is exact (the
// engine clock counts whole microseconds).
TEST_F(MediaClockTest, TheStopwatchRunsAtTheRateFromWhereItStands) {
  MediaClock clock(m_noSink);
  clock.Start(1000 * kMs);
  struct Step {
    double rate;      // set before the engine time moves on
    int64_t advance;  // engine ns
    int64_t now;      // media ns afterwards
  };
  const Step steps[] = {
      {1.0, 100 * kMs, 1100 * kMs}, {2.0, 100 * kMs, 1300 * kMs}, {0.5, 100 * kMs, 1350 * kMs},
      {0.25, 4 * kMs, 1351 * kMs},  {4.0, 1 * kMs, 1355 * kMs},   {1.0, 7000, 1355 * kMs + 7000},
  };
  for (const Step& step : steps) {
    clock.SetRate(step.rate);
    vesk_host::AdvanceClock(step.advance);
    EXPECT_EQ(clock.Now(), step.now) << step.rate;
  }
  // A change while paused: nothing moves until the resume, then the new rate.
  clock.Pause();
  clock.SetRate(3.0);
  vesk_host::AdvanceClock(50 * kMs);
  EXPECT_EQ(clock.Now(), 1355 * kMs + 7000);
  clock.Resume();
  vesk_host::AdvanceClock(10 * kMs);
  EXPECT_EQ(clock.Now(), 1385 * kMs + 7000);
  EXPECT_EQ(clock.GetRate(), 3.0);
}

// A held sink is the clock, read no lower than the last target; the pause
// levels reach it too.
TEST_F(MediaClockTest, AHeldSinkIsTheClockFromTheTargetOn) {
  HoldSink();
  MediaClock clock(m_lease);
  clock.Start(2000 * kMs);
  m_sink.mediaTime = 1900 * kMs;  // a start marker before the target
  EXPECT_EQ(clock.Now(), 2000 * kMs);
  m_sink.mediaTime = 2100 * kMs;
  EXPECT_EQ(clock.Now(), 2100 * kMs);
  clock.Pause();
  EXPECT_EQ(m_sink.pauseDepth.load(), 2);
  clock.Resume();
  EXPECT_EQ(m_sink.pauseDepth.load(), 1);
}

struct TakeOverCase {
  const char* name;
  bool finished;
  bool failed;
  bool hasVideo;
  int64_t after;  // 100 ms later
  bool sinkKept;
};

void PrintTo(const TakeOverCase& c, std::ostream* os) { *os << c.name; }

class MediaClockTakeOverTest : public MediaClockTest,
                               public ::testing::WithParamInterface<TakeOverCase> {};

// When the sink has played everything beside video, or its output failed,
// the stopwatch runs on from where the sink stood.
TEST_P(MediaClockTakeOverTest, RunsOnFromTheSinksTime) {
  const TakeOverCase& c = GetParam();
  HoldSink();
  MediaClock clock(m_lease);
  clock.Start(0);
  clock.Resume();  // playing
  m_sink.mediaTime = 1000 * kMs;
  m_sink.playbackFinished = c.finished;
  m_sink.failed = c.failed;
  clock.GiveUpFailedSink();
  clock.TakeOverFinishedAudio(c.hasVideo);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(clock.Now(), c.after);
  EXPECT_EQ(m_lease.Get() != nullptr, c.sinkKept);
  EXPECT_EQ(clock.HasAudioPlayedOut(), c.finished && c.hasVideo && !c.failed);
  m_lease.StopAndRelease();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaClockTakeOverTest,
    ::testing::Values(TakeOverCase{"PlayedOutBesideVideo", true, false, true, 1100 * kMs, true},
                      TakeOverCase{"PlayedOutAudioAlone", true, false, false, 1000 * kMs, true},
                      TakeOverCase{"Failed", false, true, true, 1100 * kMs, false},
                      TakeOverCase{"StillPlaying", false, false, true, 1000 * kMs, true}),
    [](const ::testing::TestParamInfo<TakeOverCase>& info) { return info.param.name; });

// Once playback with a sink has ended the media time stays there; without a
// sink the stopwatch is read as it stands.
TEST_F(MediaClockTest, TheEndWithASinkHoldsTheTime) {
  HoldSink();
  MediaClock clock(m_lease);
  clock.Start(0);
  m_sink.mediaTime = 700 * kMs;
  clock.MarkEnd();
  m_sink.mediaTime = 900 * kMs;
  EXPECT_EQ(clock.Now(), 700 * kMs);
  m_lease.StopAndRelease();

  MediaClock alone(m_noSink);
  alone.Start(0);
  alone.MarkEnd();
  vesk_host::AdvanceClock(50 * kMs);
  EXPECT_EQ(alone.Now(), 50 * kMs);
}

}  // namespace

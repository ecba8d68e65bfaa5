#include "VideoControllerFixture.h"

namespace {

using namespace controller_test;

// ---------------------------------------------------------------------------
// Late pictures. The media time comes from the fake sink.

struct DropCase {
  const char* name;
  std::vector<int64_t> pictures;  // ms
  bool finished;
  int64_t now;    // ms
  int64_t front;  // ms, or kEmpty
};

constexpr int64_t kEmpty = INT64_MIN;

class DropTest : public VideoControllerTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropTest, KeepsTheLatestDuePictureAtTheFront) {
  const auto& c = GetParam();
  StartPlaying(true);
  Video().output.queue.Flush();
  for (int64_t t : c.pictures) Video().Push(t * kMs);
  if (c.finished) Video().output.queue.SetFinished();
  m_sink.mediaTime = c.now * kMs;
  C().Update();
  EXPECT_EQ(Video().FrontTimestamp(), c.front == kEmpty ? -1 : c.front * kMs);
  EXPECT_EQ(C().GetState(), PLAYING);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropTest,
    ::testing::Values(DropCase{"Superseded", {0, 40, 80}, false, 50, 40},
                      DropCase{"SuccessorDueExactly", {0, 40, 80}, false, 40, 40},
                      DropCase{"SuccessorNotYetDue", {0, 40, 80}, false, 39, 0},
                      DropCase{"NothingDueYet", {100, 140}, false, 50, 100},
                      DropCase{"LastOfAnOpenQueueStays", {0, 40, 80}, false, 500, 80},
                      DropCase{"LastOfAFinishedQueueIsShownForOneStep", {0, 40, 80}, true, 80, 80},
                      DropCase{"FinishedWithASuccessorNotYetDue", {0, 40, 80}, true, 79, 40},
                      DropCase{"NegativeStampsCompareUnsigned", {-1}, false, 50, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoControllerTest, DroppedPicturesGoBackToTheirOwner) {
  StartPlaying(true);
  int before = Video().output.returned;
  m_sink.mediaTime = 85 * kMs;
  C().Update();
  EXPECT_EQ(Video().output.returned, before + 2);
  EXPECT_EQ(Video().output.queue.Size(), 1u);
}

TEST_F(VideoControllerTest, WhilePausedInPlayingNothingIsDroppedAndTheStateStays) {
  StartPlaying(true);
  C().Pause();
  EXPECT_TRUE(C().IsPaused());
  EXPECT_EQ(m_sink.pauseDepth, 1);
  m_sink.mediaTime = 10000 * kMs;
  C().Update();
  EXPECT_EQ(Video().output.queue.Size(), 3u);
  SetPictures({}, false);  // running low
  Audio().DrainTo(0);
  C().Update();
  SetPictures({}, true);  // finished
  m_sink.playbackFinished = true;
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  C().Resume();
  EXPECT_EQ(m_sink.pauseDepth, 0);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
}

// After every Update the front picture is the latest one whose time has come
// (or the first one while none has), for media times that step unevenly, on
// the sink's clock or on the stopwatch over the manual engine clock. On the
// sink's clock the engine clock stands still: no frame interval is known and
// pictures fall due at the media time itself. On the stopwatch the uneven
// engine frames give an interval: the front is due by half of it after the
// frame's beat, its successor not by a quarter.
class AvSyncTest : public VideoControllerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AvSyncTest, FrontPictureFollowsTheMediaClock) {
  bool withSink = GetParam();
  StartPlaying(withSink, true, withSink);
  SetPictures({});
  int64_t nextPicture = 0;
  const int64_t steps[] = {0, 7, 33, 1, 90, 16, 16, 17, 120, 3, 40, 41};
  int64_t now = 0;
  FramePacer pacer;  // the controller's frame interval, estimated alike
  pacer.OnEngineFrame(ZemGetTimestamp());
  for (int round = 0; round < 4; ++round) {
    for (int64_t step : steps) {
      now += step * kMs;
      if (withSink) {
        m_sink.mediaTime = now;
      } else {
        vesk_host::AdvanceClock(step * kMs);
      }
      while (Video().output.queue.Size() < 5) {
        Video().Push(nextPicture);
        nextPicture += 40 * kMs;
      }
      if (withSink) Audio().FillTo(30);
      pacer.OnEngineFrame(ZemGetTimestamp());
      C().Update();
      ASSERT_EQ(C().GetState(), PLAYING);
      ASSERT_EQ(C().GetMediaTime(), now);
      VideoFrame* front = Video().output.queue.Peek(0);
      VideoFrame* next = Video().output.queue.Peek(1);
      ASSERT_NE(front, nullptr);
      const int64_t interval = pacer.GetInterval();
      const int64_t beat = now + pacer.GetFrameOffset();
      const int64_t tolerance = interval == 0 ? 0 : PictureGrid::kTolerance;
      if (withSink) {
        ASSERT_EQ(interval, 0);
      }
      // The first picture is due from the start, so the front is always due.
      ASSERT_LE(front->timestamp, beat + interval / 2 + tolerance)
          << "a picture is shown before its time";
      ASSERT_TRUE(next == nullptr || next->timestamp > beat + interval / 4 - tolerance)
          << "a superseded picture stayed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, AvSyncTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "SinkClock" : "Stopwatch");
});

// ---------------------------------------------------------------------------
// Frame pacing. Video at 24 to 60 pictures a second on engine loops of 30, 60
// and 144 Hz, without a sink (the stopwatch follows the manual engine clock),
// timestamps rounded to whole milliseconds as in WebM and starting at a given
// phase, engine frames with and without up to 1 ms of jitter either way.

struct PacingCase {
  int fps;
  int hz;
  int64_t phaseMs;
  bool jitter;
};

class PacingTest : public VideoControllerTest, public ::testing::WithParamInterface<PacingCase> {
 protected:
  int64_t PictureTime(int64_t n) const {
    const auto& c = GetParam();
    return (c.phaseMs + (n * 1000 + c.fps / 2) / c.fps) * kMs;
  }
  // One engine frame later on the manual clock (jittered when asked).
  void NextEngineFrame() {
    const int64_t frame = 1000000000 / GetParam().hz;
    const int64_t jitter = GetParam().jitter ? m_jitter(m_random) : 0;
    vesk_host::AdvanceClock(static_cast<uint64_t>(frame + jitter - m_lastJitter));
    m_lastJitter = jitter;
    m_pacer.OnEngineFrame(ZemGetTimestamp());
  }
  void TopUp() {
    while (Video().output.queue.Size() < 5) {
      m_index[PictureTime(m_nextPicture)] = m_nextPicture;
      Video().Push(PictureTime(m_nextPicture++));
    }
  }
  // The index of the front picture after each engine frame of `seconds` of
  // playback; the interval estimate is warmed up while buffering. Checks
  // after every frame that the front is at most half a frame early and its
  // successor not yet due a quarter frame after the beat (so the front is
  // at most three quarters of a frame late).
  std::vector<int64_t> Play(int seconds) {
    Make(false);
    ReadyMetadata(true, false);
    for (int i = 0; i < 12; ++i) {
      NextEngineFrame();
      C().Update();
    }
    TopUp();
    Parser().videoPackets->SetFinished();
    std::vector<int64_t> fronts;
    for (int k = 0; k <= seconds * GetParam().hz; ++k) {
      NextEngineFrame();
      TopUp();
      C().Update();
      EXPECT_EQ(C().GetState(), PLAYING);
      const int64_t now = C().GetMediaTime();
      VideoFrame* front = Video().output.queue.Peek(0);
      VideoFrame* next = Video().output.queue.Peek(1);
      if (front == nullptr || next == nullptr) {
        ADD_FAILURE() << "no pictures at frame " << k;
        return fronts;
      }
      // The media time at the frame's beat; grid times lie within the
      // grid's tolerance of the timestamps.
      const int64_t beat = now + m_pacer.GetFrameOffset();
      const int64_t interval = m_pacer.GetInterval();
      if (m_index[front->timestamp] != 0) {
        EXPECT_LE(front->timestamp, beat + interval / 2 + PictureGrid::kTolerance)
            << "early at frame " << k;
      }
      EXPECT_GT(next->timestamp, beat + interval / 4 - PictureGrid::kTolerance)
          << "late at frame " << k;
      fronts.push_back(m_index[front->timestamp]);
    }
    return fronts;
  }

  std::mt19937 m_random{12345};
  std::uniform_int_distribution<int64_t> m_jitter{-kMs, kMs};
  int64_t m_lastJitter = 0;
  int64_t m_nextPicture = 0;
  std::map<int64_t, int64_t> m_index;  // picture time -> index
  FramePacer m_pacer;                  // the controller's frame interval, estimated alike
};

// Video at or below the engine rate writes every picture, each for the
// whole frames it lasts rounded down or up (30 fps at 60 Hz: 2, 2, 2; 24 fps:
// 3, 2, 3, 2; 50 fps: five pictures per six frames, one of them twice); above
// it a frame advances by the pictures it lasts, rounded down or up (60 fps at
// 30 Hz: every second picture). Over any stretch of frames of the rates'
// period (5 frames for 24 fps at 60 Hz), exactly the period's pictures pass.
// After the first second the cadence may slip once (one stretch of periods
// passes a picture more or less, one picture is shown a frame longer or
// shorter); never more.
TEST_P(PacingTest, PicturesFollowAnEvenCadence) {
  const auto& c = GetParam();
  const std::vector<int64_t> played = Play(5);
  ASSERT_FALSE(HasFailure());
  // The first second settles the beat, the grid and the lookahead.
  const std::vector<int64_t> fronts(played.begin() + c.hz, played.end());
  // Frames per picture, in order, for the failure messages.
  std::vector<int> runs;
  for (size_t k = 0; k < fronts.size(); ++k) {
    if (k == 0 || fronts[k] != fronts[k - 1]) runs.push_back(0);
    ++runs.back();
  }
  SCOPED_TRACE("frames per picture: " + ::testing::PrintToString(runs));
  const int64_t gcd = std::gcd(c.fps, c.hz);
  const size_t periodFrames = static_cast<size_t>(c.hz / gcd);
  const int64_t periodPictures = c.fps / gcd;
  size_t firstSlip = fronts.size(), lastSlip = 0;
  for (size_t k = 0; k + periodFrames < fronts.size(); ++k) {
    const int64_t passed = fronts[k + periodFrames] - fronts[k];
    EXPECT_LE(std::abs(passed - periodPictures), 1) << "frame " << k;
    if (passed == periodPictures) continue;
    firstSlip = std::min(firstSlip, k);
    lastSlip = k;
  }
  // Where the pictures' phases within the frame interval lie closer than
  // 3 ms (60 fps at 144 Hz: 1.4 ms), the jitter may cross any threshold:
  // there only the frames per picture are held to.
  const bool clear = 1000 * kMs / c.hz / periodPictures >= 3 * kMs;
  if (clear && firstSlip < fronts.size()) {
    EXPECT_LT(lastSlip - firstSlip, periodFrames) << "the cadence slipped more than once";
  }
  int oddSteps = 0;
  std::map<int64_t, int> framesShown;
  for (size_t k = 0; k + 1 < fronts.size(); ++k) {
    const int64_t step = fronts[k + 1] - fronts[k];
    ++framesShown[fronts[k]];
    if (c.fps <= c.hz) {
      ASSERT_LE(step, 1) << "a picture skipped at frame " << k;
      ASSERT_GE(step, 0);
    } else {
      const int64_t least = c.fps / c.hz, most = (c.fps + c.hz - 1) / c.hz;
      if (step < least || step > most) ++oddSteps;
      ASSERT_GE(step, least - 1) << "frame " << k;
      ASSERT_LE(step, most) << "frame " << k;
    }
  }
  if (c.fps <= c.hz) {
    const int least = c.hz / c.fps, most = (c.hz + c.fps - 1) / c.fps;
    framesShown.erase(fronts.front());  // shown from before the first frame counted
    framesShown.erase(fronts.back());
    for (const auto& [picture, frames] : framesShown) {
      if (frames < least || frames > most) ++oddSteps;
      EXPECT_LE(frames, most + 1) << "picture " << picture;
      EXPECT_GE(frames, least) << "picture " << picture;
    }
  }
  EXPECT_LE(oddSteps, 1);
  // Every picture that left the queue without being at the front after a
  // frame is counted as superseded.
  std::set<int64_t> shown(played.begin(), played.end());
  const int64_t skipped = played.back() - played.front() + 1 - static_cast<int64_t>(shown.size());
  EXPECT_EQ(Stat("VideoPlayer/picturesSuperseded").sum, skipped);
  if (c.fps <= c.hz) {
    EXPECT_EQ(skipped, 0);
  }
}

std::vector<PacingCase> PacingCases() {
  std::vector<PacingCase> cases;
  for (int fps : {24, 25, 30, 50, 60}) {
    for (int hz : {30, 60, 144}) {
      for (int64_t phase : {0, 3, 7, 8, 12, 16}) {
        for (bool jitter : {false, true}) cases.push_back({fps, hz, phase, jitter});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rates, PacingTest, ::testing::ValuesIn(PacingCases()),
                         [](const auto& info) {
                           const auto& c = info.param;
                           return "Fps" + std::to_string(c.fps) + "At" + std::to_string(c.hz) +
                                  "HzPhase" + std::to_string(c.phaseMs) + "ms" +
                                  (c.jitter ? "Jittered" : "Even");
                         });

// The decoder's threads push and, on a seek's flush marker, flush the picture
// queue while the main thread drops late pictures: no step waits, and every
// picture ends up back with its owner (the leak check).
TEST_F(VideoControllerTest, DroppingNeverWaitsWhileTheDecoderFlushes) {
  StartPlaying(true);
  std::atomic<bool> stop{false};
  std::thread decoder([&] {
    int64_t next = 0;
    for (int n = 1; !stop; ++n) {
      if (Video().output.queue.Size() < 5) {
        Video().Push(next);
        next += 40 * kMs;
      }
      if (n % 7 == 0) Video().output.queue.Flush();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    m_sink.mediaTime += 10 * kMs;
    vesk_host::AdvanceClock(10 * kMs);
    C().Update();
    ASSERT_NE(C().GetState(), DONE);
  }
  stop = true;
  decoder.join();
}

struct SkipCase {
  int64_t now;
  int64_t expected;
};

class SkipUntilTest : public VideoControllerTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipUntilTest, IsTheMediaTimeLess50MsAndNeverNegative) {
  StartPlaying(true);
  Video().skipUntil.clear();
  m_sink.mediaTime = GetParam().now;
  C().Update();
  EXPECT_THAT(Video().skipUntil, ElementsAre(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, SkipUntilTest,
                         ::testing::Values(SkipCase{0, 0}, SkipCase{49 * kMs, 0},
                                           SkipCase{50 * kMs, 0}, SkipCase{51 * kMs, kMs},
                                           SkipCase{4000 * kMs, 3950 * kMs}),
                         [](const auto& info) {
                           return "At" + std::to_string(info.param.now / kMs) + "ms";
                         });

}  // namespace

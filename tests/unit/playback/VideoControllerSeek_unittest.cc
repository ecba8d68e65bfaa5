#include "VideoControllerFixture.h"

namespace {

using namespace controller_test;

// ---------------------------------------------------------------------------
// Seeking.

class IgnoredSeekTest : public VideoControllerTest, public ::testing::WithParamInterface<State> {};

TEST_P(IgnoredSeekTest, OutsidePlaybackASeekIsIgnored) {
  Make(false);
  if (GetParam() != PARSING_METADATA) ReadyMetadata(true, false);
  if (GetParam() == DONE) {
    FillForStart({});
    C().Update();
  }
  ASSERT_EQ(C().GetState(), GetParam());
  C().Seek(5000 * kMs);
  EXPECT_EQ(C().GetState(), GetParam());
  EXPECT_TRUE(Parser().seeks.empty());
  EXPECT_NE(C().GetMediaTime(), 5000 * kMs);
}

INSTANTIATE_TEST_SUITE_P(States, IgnoredSeekTest,
                         ::testing::Values(PARSING_METADATA, INITIAL_BUFFERING, DONE));

TEST_F(VideoControllerTest, SeekWhilePlayingRebuffersAndContinuesFromTheTarget) {
  StartPlaying(false, true, false);
  vesk_host::AdvanceClock(300 * kMs);
  int returnedBefore = Video().output.returned;
  C().Seek(9000 * kMs);
  EXPECT_EQ(C().GetState(), INITIAL_BUFFERING);
  EXPECT_THAT(Parser().seeks, ElementsAre(9000 * kMs));
  EXPECT_EQ(Video().output.queue.Size(), 0u);
  EXPECT_EQ(Video().output.returned, returnedBefore + 3);
  vesk_host::AdvanceClock(700 * kMs);
  C().Update();
  EXPECT_EQ(C().GetMediaTime(), 9000 * kMs);
  for (int64_t t : {9000, 9040, 9080, 9120, 9160}) Video().Push(t * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(C().GetMediaTime(), 9000 * kMs);
  vesk_host::AdvanceClock(50 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 9050 * kMs);
  auto stat = Stat("VideoPlayer/initialBuffering");
  EXPECT_EQ(stat.count, 2u);
  EXPECT_EQ(stat.sum, 700);
}

TEST_F(VideoControllerTest, SeekWithASinkPausesItAndFlushesThePcmQueue) {
  StartPlaying(true);
  int pcmReturned = Audio().output.returned;
  C().Seek(1000 * kMs);
  EXPECT_EQ(m_sink.pauseDepth, 1);
  EXPECT_EQ(Audio().GetFrameQueue()->Size(), 0u);
  EXPECT_EQ(Audio().output.returned, pcmReturned + 30);
  m_sink.mediaTime = 5;
  EXPECT_EQ(C().GetMediaTime(), 1000 * kMs);
  FillForStart();
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(m_sink.starts, 2);
  EXPECT_EQ(m_sink.startedQueue, Audio().GetFrameQueue());
  EXPECT_EQ(m_sink.pauseDepth, 0);
}

// A seek during buffering takes over the buffering's pause instead of adding
// one: the clock runs again once the seek's buffering is over.
class SeekWhileBufferingTest : public VideoControllerTest,
                               public ::testing::WithParamInterface<State> {};

TEST_P(SeekWhileBufferingTest, PlaybackResumesAfterTheSeek) {
  StartPlaying(true);
  RunLow();
  if (GetParam() == FINISHING_BUFFERING) {
    SetPictures({0});
    C().Update();
  }
  ASSERT_EQ(C().GetState(), GetParam());
  C().Seek(3000 * kMs);
  EXPECT_EQ(C().GetState(), INITIAL_BUFFERING);
  EXPECT_EQ(m_sink.pauseDepth, 1);
  FillForStart({3000 * kMs});
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(m_sink.pauseDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(States, SeekWhileBufferingTest,
                         ::testing::Values(BUFFERING, FINISHING_BUFFERING));

TEST_F(VideoControllerTest, AUserPauseHeldAcrossASeekKeepsTheClockStopped) {
  StartPlaying(false, true, false);
  C().Pause();
  C().Seek(2000 * kMs);
  FillForStart({2000 * kMs});
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 2000 * kMs);
  C().Resume();
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 2100 * kMs);
}

// Until the flush marker reaches the decoder's threads they may still hand on
// pictures from before the seek; those before the target neither count as
// buffered nor show.
TEST_F(VideoControllerTest, PicturesFromBeforeTheTargetAreDroppedAfterASeek) {
  StartPlaying(false, true, false);
  C().Seek(500 * kMs);
  for (int64_t t : {300 * kMs, 400 * kMs, 460 * kMs, 480 * kMs, 490 * kMs}) Video().Push(t);
  int returnedBefore = Video().output.returned;
  C().Update();
  EXPECT_EQ(C().GetState(), INITIAL_BUFFERING);
  EXPECT_EQ(Video().output.queue.Size(), 0u);
  EXPECT_EQ(Video().output.returned - returnedBefore, 5);
  SetPictures({500 * kMs, 540 * kMs, 580 * kMs}, true);
  C().Update();
  ASSERT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(Video().FrontTimestamp(), 500 * kMs);
}

// Until a decoder has met the seek's flush marker its queue may still hold
// frames of the old position, or its end flag (it had decoded everything
// before the seek): neither counts as buffered, whichever decoder lags, and
// the lagging decoder is asked to discard them at every step.
class SeekBufferingTest : public VideoControllerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SeekBufferingTest, WaitsUntilBothDecodersHavePassedTheSeek) {
  const bool videoLags = GetParam();
  StartPlaying(true);
  C().Seek(1000 * kMs);
  ASSERT_EQ(Parser().GetSeekCount(), 1u);
  uint32_t& lagging = videoLags ? Video().passedSeek : Audio().passedSeek;
  Video().passedSeek = Audio().passedSeek = 1;
  lagging = 0;
  for (int i = 0; i < 3; ++i) {
    FillForStart({1200 * kMs});  // after the target: the drop before it keeps them
    C().Update();
    EXPECT_EQ(C().GetState(), INITIAL_BUFFERING);
    EXPECT_EQ(C().GetMediaTime(), 1000 * kMs);
    uint32_t left = videoLags ? Video().GetFrameQueue()->Size() : Audio().GetFrameQueue()->Size();
    EXPECT_EQ(left, 0u) << "the lagging decoder's frames are discarded";
  }
  EXPECT_EQ(m_sink.starts, 1);
  lagging = 1;
  FillForStart({1000 * kMs});
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(m_sink.starts, 2);
}

INSTANTIATE_TEST_SUITE_P(Lagging, SeekBufferingTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Video" : "Audio"; });

// Once the parser knows of the seek the decoders may meet its marker at any
// moment; what they queue from then on is the new position and must stay.
TEST_F(VideoControllerTest, TheDecodedQueuesAreEmptiedBeforeTheParserSeeks) {
  StartPlaying(true);
  std::vector<uint32_t> sizesAtSeek;
  Parser().onSeek = [&] {
    sizesAtSeek = {Video().GetFrameQueue()->Size(), Audio().GetFrameQueue()->Size()};
  };
  C().Seek(1000 * kMs);
  EXPECT_THAT(sizesAtSeek, ElementsAre(0u, 0u));
}

}  // namespace

#include "VideoControllerFixture.h"

namespace {

using namespace controller_test;

// ---------------------------------------------------------------------------
// One sink, two controllers: m_controller holds the sink, a second one over
// its own fakes asks for it.

class SharedSinkTest : public VideoControllerTest {
 protected:
  void TearDown() override {
    delete m_second;
    VideoControllerTest::TearDown();
  }
  // The second controller, its metadata (video and audio) ready, one Update.
  void MakeSecond() {
    m_second = ZemNewTracked<VideoController>("VideoPlayer.m_video", __FILE__, __LINE__, &m_sink,
                                              Stream(), 0, false, m_secondFactory);
    ASSERT_NE(m_second, nullptr);
    m_secondFactory.parser->OfferVideo();
    m_secondFactory.parser->OfferAudio();
    m_secondFactory.parser->metadataReady = true;
    m_second->Update();
  }
  void DestroyFirst() {
    delete m_controller;
    m_controller = nullptr;
  }

  test::FakeFactory m_secondFactory{&m_log};
  VideoController* m_second = nullptr;
};

TEST_F(SharedSinkTest, ASecondLiveControllerPlaysWithoutTheSinkAndLeavesItAlone) {
  StartPlaying(true);
  m_sink.mediaTime = 40 * kMs;
  vesk_host::ClearLog();
  MakeSecond();
  EXPECT_EQ(m_second->GetState(), INITIAL_BUFFERING);
  EXPECT_EQ(m_second->GetAudioSink(), nullptr);
  EXPECT_THAT(LoggedTexts(), ElementsAre(kSinkRefusedLine));
  // Its audio is decoded all the same, and dropped as its own clock passes it.
  ASSERT_EQ(m_secondFactory.audioDecoderRequests, 1);
  for (int64_t t : {int64_t{0}, 40 * kMs}) m_secondFactory.video->Push(t);
  m_secondFactory.video->output.queue.SetFinished();
  for (int64_t t = 0; t < 12; ++t) {
    m_secondFactory.audio->output.Push(t * 40 * kMs, PcmFrame::Geometry{2, 4});
  }
  m_secondFactory.audio->output.queue.SetFinished();
  m_secondFactory.parser->audioPackets->SetFinished();
  m_second->Update();
  ASSERT_EQ(m_second->GetState(), PLAYING);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(m_second->GetMediaTime(), 100 * kMs);  // its own clock
  m_second->Update();
  EXPECT_EQ(m_secondFactory.audio->output.queue.Size(), 9u);  // 0, 40 and 80 ms went
  m_second->Pause();
  delete m_second;
  m_second = nullptr;
  // The first's sink was neither started, paused nor stopped by the second.
  EXPECT_EQ(m_sink.starts, 1);
  EXPECT_EQ(m_sink.pauseDepth, 0);
  EXPECT_EQ(m_sink.stops, 0);
  EXPECT_EQ(C().GetMediaTime(), 40 * kMs);
  EXPECT_TRUE(m_sink.claim.IsHeldBy(m_controller));
}

TEST_F(SharedSinkTest, AControllerWaitsForTheSinkOfOneBeingDestroyed) {
  StartPlaying(true);
  C().MarkSinkLeaving();
  MakeSecond();
  m_second->Update();
  EXPECT_EQ(m_second->GetState(), PARSING_METADATA);
  EXPECT_EQ(m_secondFactory.audioDecoderRequests, 0);
  EXPECT_EQ(m_sink.pauseDepth, 0);
  DestroyFirst();
  EXPECT_EQ(m_sink.stops, 1);
  m_second->Update();
  EXPECT_EQ(m_second->GetState(), INITIAL_BUFFERING);
  EXPECT_EQ(m_secondFactory.audioDecoderRequests, 1);
  EXPECT_EQ(m_second->GetAudioSink(), &m_sink);
  EXPECT_EQ(m_sink.pauseDepth, 1);  // the second's buffering level
}

TEST_F(SharedSinkTest, AControllerTakesTheSinkOverFromOneThatIsDone) {
  StartPlaying(true);
  m_sink.playbackFinished = true;
  SetPictures({}, true);
  C().Update();
  ASSERT_EQ(C().GetState(), DONE);
  MakeSecond();
  EXPECT_EQ(m_sink.stops, 1);  // the finished feed ends before the sink serves anew
  EXPECT_EQ(m_second->GetState(), INITIAL_BUFFERING);
  EXPECT_EQ(m_second->GetAudioSink(), &m_sink);
  EXPECT_EQ(m_sink.pauseDepth, 1);
  DestroyFirst();
  EXPECT_EQ(m_sink.stops, 1);  // the first no longer stops it
  EXPECT_EQ(m_sink.pauseDepth, 1);
}

// A sink whose output refused the stream is given up: the clock runs on from
// the sink's time, the decoded audio goes as the clock passes it, and the end
// waits for the last of it.
TEST_F(VideoControllerTest, ASinkThatFailedIsGivenUpAndTheClockRunsOnWithoutIt) {
  StartPlaying(true);
  Audio().DrainTo(0);
  for (int64_t t = 0; t < 12; ++t) Audio().output.Push(t * 40 * kMs, PcmFrame::Geometry{2, 4});
  Audio().GetFrameQueue()->SetFinished();
  m_sink.mediaTime = 40 * kMs;
  m_sink.failed = true;
  vesk_host::ClearLog();
  C().Update();
  EXPECT_EQ(C().GetAudioSink(), nullptr);
  EXPECT_EQ(m_sink.stops, 1);
  EXPECT_EQ(m_sink.pauseDepth, 0);
  EXPECT_FALSE(m_sink.claim.IsHeldBy(m_controller));
  EXPECT_THAT(LoggedTexts(), ElementsAre(kSinkFailedLine));
  EXPECT_EQ(C().GetMediaTime(), 40 * kMs);
  EXPECT_EQ(Audio().output.queue.Size(), 10u);  // the blocks at 0 and 40 ms went
  vesk_host::AdvanceClock(80 * kMs);
  SetPictures({}, true);
  C().Update();
  EXPECT_EQ(C().GetMediaTime(), 120 * kMs);
  EXPECT_EQ(Audio().output.queue.Size(), 8u);
  EXPECT_EQ(C().GetState(), PLAYING);  // audio is left
  vesk_host::AdvanceClock(320 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_EQ(m_sink.starts, 1);
}

// However playback ends, the sink gets back every pause level the controller
// took, so that it can serve another player: at DONE, and on destruction
// (after Stop) in any other state.
class SinkPauseBalanceTest;

struct EndCase {
  const char* name;
  std::function<void(SinkPauseBalanceTest&)> reachEnd;
};

class SinkPauseBalanceTest : public VideoControllerTest,
                             public ::testing::WithParamInterface<EndCase> {
 public:
  using VideoControllerTest::C;
  using VideoControllerTest::Make;
  using VideoControllerTest::Parser;
  using VideoControllerTest::ReadyMetadata;
  using VideoControllerTest::RunLow;
  using VideoControllerTest::SetPictures;
  using VideoControllerTest::StartPlaying;
  int SinkDepth() const { return m_sink.pauseDepth; }
  void FinishAudio() { m_sink.playbackFinished = true; }
};

TEST_P(SinkPauseBalanceTest, TheSinkGetsEveryLevelBack) {
  GetParam().reachEnd(*this);
  if (C().GetState() == DONE) {
    EXPECT_EQ(SinkDepth(), 0) << "at DONE";
    C().Pause();  // the user's controls no longer reach the sink
    EXPECT_EQ(SinkDepth(), 0);
  }
  delete m_controller;
  m_controller = nullptr;
  EXPECT_EQ(SinkDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, SinkPauseBalanceTest,
                         ::testing::Values(EndCase{"ParsingMetadata",
                                                   [](auto& t) { t.Make(true); }},
                                           EndCase{"ParserError",
                                                   [](auto& t) {
                                                     t.Make(true);
                                                     t.C().Pause();
                                                     t.Parser().error =
                                                         ParserError::kInvalidMetadata;
                                                     t.C().Update();
                                                     ASSERT_EQ(t.C().GetState(), DONE);
                                                   }},
                                           EndCase{"InitialBufferingPaused",
                                                   [](auto& t) {
                                                     t.Make(true);
                                                     t.ReadyMetadata(true, true);
                                                     t.C().Pause();
                                                   }},
                                           EndCase{"PlayingPaused",
                                                   [](auto& t) {
                                                     t.StartPlaying(true);
                                                     t.C().Pause();
                                                   }},
                                           EndCase{"Buffering",
                                                   [](auto& t) {
                                                     t.StartPlaying(true);
                                                     t.RunLow();
                                                   }},
                                           EndCase{"SeekingPaused",
                                                   [](auto& t) {
                                                     t.StartPlaying(true);
                                                     t.C().Pause();
                                                     t.C().Seek(0);
                                                   }},
                                           EndCase{"Done",
                                                   [](auto& t) {
                                                     t.StartPlaying(true);
                                                     t.SetPictures({}, true);
                                                     t.FinishAudio();
                                                     t.C().Update();
                                                     ASSERT_EQ(t.C().GetState(), DONE);
                                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoControllerTest, DestructionBeforeTheMetadataHasOnlyTheParser) {
  Make(false);
  delete m_controller;
  m_controller = nullptr;
  EXPECT_THAT(m_log.Calls(), ElementsAre("parser CloseQueues", "parser destroyed"));
  EXPECT_EQ(Stat("VideoPlayer/destructorTime").count, 1u);
}

}  // namespace

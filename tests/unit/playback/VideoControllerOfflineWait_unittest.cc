#include "VideoControllerFixture.h"

namespace {

using namespace controller_test;

// ---------------------------------------------------------------------------
// Waiting offline (WaitUntilReady). Each case starts PLAYING on the sink's
// clock, with engine frames every 1/60 s on the manual clock, at 60 ms with
// pictures at 0 and 40 ms and the clock just advanced to the next frame: the
// picture due is there only once one later than 78 ms (the clock plus the
// frame interval and the grid's tolerance) is queued. A helper thread makes
// the change the wait is for some time after the wait has begun; the test
// sees whether the wait returned for it.

constexpr int64_t kLongWait = 20000 * kMs;  // reached only when a test fails

class OfflineWaitTest : public VideoControllerTest {
 public:
  using VideoControllerTest::Audio;
  using VideoControllerTest::C;
  using VideoControllerTest::FillForStart;
  using VideoControllerTest::m_sink;
  using VideoControllerTest::Make;
  using VideoControllerTest::Parser;
  using VideoControllerTest::ReadyMetadata;
  using VideoControllerTest::Video;

  void StartWaitCase() {
    StartPlaying(true);
    for (int frame = 0; frame < 3; ++frame) {
      vesk_host::AdvanceClock(kFrame);
      C().Update();
    }
    SetPictures({0, 40 * kMs});
    m_sink.mediaTime = 60 * kMs;
    vesk_host::AdvanceClock(kFrame);
  }
  static constexpr uint64_t kFrame = 16666667;
  // Runs `change` on a thread after `delayMs`; joined by the test's end.
  void Later(int delayMs, std::function<void()> change) {
    m_helper = std::thread([delayMs, change] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      change();
    });
  }
  int64_t BackTimestamp() { return Video().output.queue.Back()->timestamp; }
  void TearDown() override {
    if (m_helper.joinable()) m_helper.join();
    VideoControllerTest::TearDown();
  }

 private:
  std::thread m_helper;
};

TEST_F(OfflineWaitTest, NeverReadyBeforeAPictureLaterThanTheDueOneIsQueued) {
  StartWaitCase();
  Later(20, [this] {
    Video().Push(70 * kMs);  // not yet: the one due may follow it
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Video().Push(100 * kMs);
  });
  EXPECT_TRUE(C().WaitUntilReady(kLongWait));
  EXPECT_EQ(BackTimestamp(), 100 * kMs);
  C().Update();  // the picture due by the middle of the frame at 60 ms is at the front
  EXPECT_EQ(Video().FrontTimestamp(), 40 * kMs);
}

TEST_F(OfflineWaitTest, WithoutTheDuePictureItWaitsUntilTheTimeOut) {
  StartWaitCase();
  EXPECT_FALSE(C().WaitUntilReady(30 * kMs));
  EXPECT_EQ(Video().output.queue.Size(), 2u);
}

struct ReadyCase {
  const char* name;
  std::function<void(OfflineWaitTest&)> setUp;
};

class ReadyAtOnceTest : public OfflineWaitTest, public ::testing::WithParamInterface<ReadyCase> {};

// Nothing more can come that would change the picture due: ready at once
// (a wait until the time-out would answer false).
TEST_P(ReadyAtOnceTest, IsReady) {
  StartWaitCase();
  GetParam().setUp(*this);
  EXPECT_TRUE(C().WaitUntilReady(kLongWait));
}

INSTANTIATE_TEST_SUITE_P(
    OfflineWait, ReadyAtOnceTest,
    ::testing::Values(ReadyCase{"LaterPictureQueued", [](auto& t) { t.Video().Push(80 * kMs); }},
                      ReadyCase{"PictureQueueFinished",
                                [](auto& t) { t.Video().output.queue.SetFinished(); }},
                      ReadyCase{"PictureQueueFull",
                                [](auto& t) {
                                  for (int64_t ms : {50, 60, 70}) t.Video().Push(ms * kMs);
                                }},
                      ReadyCase{"AudioPlayedOutOnTheStopwatch",
                                [](auto& t) {
                                  t.Video().Push(300 * kMs);
                                  t.Audio().DrainTo(0);
                                  t.Audio().output.queue.SetFinished();
                                  t.m_sink.fedAhead = false;  // its feed has ended with the queue
                                  t.m_sink.playbackFinished = true;
                                  t.C().Update();  // the stopwatch takes over
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

struct WaitCase {
  const char* name;
  std::function<void(OfflineWaitTest&)> setUp;
  std::function<void(OfflineWaitTest&)> change;  // on the helper thread
  std::function<void(OfflineWaitTest&)> check;   // after the wait returned true
};

class WaitsForTest : public OfflineWaitTest, public ::testing::WithParamInterface<WaitCase> {};

// The wait returns true only once the change that makes the next step ready
// has happened.
TEST_P(WaitsForTest, TheChange) {
  GetParam().setUp(*this);
  Later(20, [this] { GetParam().change(*this); });
  EXPECT_TRUE(C().WaitUntilReady(kLongWait));
  GetParam().check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    OfflineWait, WaitsForTest,
    ::testing::Values(WaitCase{"TheSinkFedAhead",
                               [](auto& t) {
                                 t.StartWaitCase();
                                 t.Video().Push(200 * kMs);
                                 t.m_sink.fedAhead = false;
                               },
                               [](auto& t) {
                                 t.m_sink.fedAhead = true;
                                 t.m_sink.startedQueue->SignalProgress();
                               },
                               [](auto& t) { EXPECT_TRUE(t.m_sink.fedAhead); }},
                      WaitCase{"AFullPcmQueue",
                               [](auto& t) {
                                 t.StartWaitCase();
                                 t.Video().Push(200 * kMs);
                                 t.Audio().DrainTo(5);
                               },
                               [](auto& t) { t.Audio().FillTo(30); },
                               [](auto& t) { EXPECT_EQ(t.Audio().output.queue.Size(), 30u); }},
                      WaitCase{"TheInitialBuffering",
                               [](auto& t) {
                                 t.Make(false);
                                 t.ReadyMetadata(true, false);
                                 ASSERT_EQ(t.C().GetState(), INITIAL_BUFFERING);
                               },
                               [](auto& t) { t.FillForStart(); },
                               [](auto& t) {
                                 t.C().Update();
                                 EXPECT_EQ(t.C().GetState(), PLAYING);
                               }},
                      WaitCase{"PicturesWhileTheReaderWaitsWithPacketsQueued",
                               [](auto& t) {
                                 t.StartWaitCase();
                                 t.Parser().streamCallStartNs = 1;  // a stream call since long ago
                                 t.Parser().videoPackets->Push(
                                     new test::Packet(test::PacketData{}));
                               },
                               [](auto& t) { t.Video().Push(200 * kMs); },
                               [](auto& t) { EXPECT_EQ(t.BackTimestamp(), 200 * kMs); }}),
    [](const auto& info) { return std::string(info.param.name); });

class StuckTest : public OfflineWaitTest, public ::testing::WithParamInterface<ReadyCase> {};

// Playback cannot progress: the wait answers false at once, before the
// helper queues the picture that would make it ready.
TEST_P(StuckTest, AnswersFalse) {
  StartWaitCase();
  GetParam().setUp(*this);
  Later(300, [this] { Video().Push(200 * kMs); });
  EXPECT_FALSE(C().WaitUntilReady(kLongWait));
}

INSTANTIATE_TEST_SUITE_P(
    OfflineWait, StuckTest,
    ::testing::Values(ReadyCase{"Paused", [](auto& t) { t.C().Pause(); }},
                      ReadyCase{
                          "DecoderError",
                          [](auto& t) { t.Video().error = VideoDecoderError::kUnsupportedCodec; }},
                      ReadyCase{"InputStalled", [](auto& t) { t.Parser().streamCallStartNs = 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OfflineWaitTest, AfterTheEndItAnswersFalseAtOnce) {
  StartWaitCase();
  SetPictures({}, true);
  m_sink.playbackFinished = true;
  C().Update();
  ASSERT_EQ(C().GetState(), DONE);
  EXPECT_FALSE(C().WaitUntilReady(kLongWait));
}

}  // namespace

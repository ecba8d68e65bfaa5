#include "playback/VideoController.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "MediaFakes.h"
#include "TestPacket.h"
#include "playback/FramePacer.h"
#include "playback/PictureGrid.h"

namespace {

using ::testing::ElementsAre;

constexpr int64_t kMs = 1000000;
const char kLowLine[] =
    "VideoController: starting buffering because audio/video queues are running low on frames";
const char kFollowUpLine[] = "VideoController: starting buffering followup pause";
const char kResumeLine[] = "VideoController: resuming playback after buffering";
const char kFinishedLine[] = "VideoController: playback is finished";
const char kSinkRefusedLine[] =
    "VideoController: the audio sink plays for another player; playing without sound";
const char kSinkFailedLine[] =
    "VideoController: the audio sink could not play the stream; playing without sound";

std::vector<std::string> LoggedTexts() {
  std::vector<std::string> texts;
  for (const auto& line : vesk_host::LogLines()) {
    EXPECT_EQ(line.channel, "_videoplayer/Main");
    EXPECT_EQ(line.type, 0);
    texts.push_back(line.text);
  }
  return texts;
}

class VideoControllerTest : public test::TrackedLeakCheck {
 protected:
  void SetUp() override {
    test::TrackedLeakCheck::SetUp();
    vesk_host::SetManualClock(true);
    vesk_host::ClearLog();
    m_statsBefore = vesk_host::Statistics();
    m_zonesBefore = vesk_host::ProfilerZones();
  }
  void TearDown() override {
    delete m_controller;
    test::TrackedLeakCheck::TearDown();
  }

  void Make(bool withSink, int32_t track = 0, bool looped = false) {
    m_controller = ZemNewTracked<VideoController>("VideoPlayer.m_video", __FILE__, __LINE__,
                                                  withSink ? &m_sink : nullptr, Stream(), track,
                                                  looped, m_factory);
    ASSERT_NE(m_controller, nullptr);
  }
  IZemStream* Stream() { return reinterpret_cast<IZemStream*>(&m_streamStandIn); }
  test::FakeParser& Parser() { return *m_factory.parser; }
  test::FakeVideoDecoder& Video() { return *m_factory.video; }
  test::FakeAudioDecoder& Audio() { return *m_factory.audio; }
  VideoController& C() { return *m_controller; }

  // Metadata ready with the given packet queues; one Update.
  void ReadyMetadata(bool video, bool audio) {
    if (video) Parser().OfferVideo();
    if (audio) Parser().OfferAudio();
    Parser().metadataReady = true;
    C().Update();
  }
  // Everything the initial buffering waits for.
  void FillForStart(std::initializer_list<int64_t> pictures = {0, 40 * kMs, 80 * kMs}) {
    if (m_factory.video != nullptr) {
      for (int64_t t : pictures) Video().Push(t);
      Video().output.queue.SetFinished();  // counts as full
    }
    if (m_factory.audio != nullptr) Audio().FillTo(30);
    if (auto* packets = Parser().audioPackets.get()) {
      packets->SetFinished();
    } else if (auto* packets = Parser().videoPackets.get()) {
      packets->SetFinished();
    }
  }
  // Reopens the picture queue (as after a refill) with these pictures.
  void SetPictures(std::initializer_list<int64_t> pictures, bool finished = false) {
    Video().output.queue.Flush();
    for (int64_t t : pictures) Video().Push(t);
    if (finished) Video().output.queue.SetFinished();
  }
  // Constructed, metadata ready, buffered and in PLAYING.
  void StartPlaying(bool withSink, bool video = true, bool audio = true) {
    Make(withSink);
    ReadyMetadata(video, audio);
    FillForStart();
    C().Update();
    ASSERT_EQ(C().GetState(), PLAYING);
    // Keep the picture queue open, so the end and low tests see a stream that
    // is still being decoded.
    if (m_factory.video != nullptr) SetPictures({0, 40 * kMs, 80 * kMs});
  }
  // PLAYING -> BUFFERING through an empty picture queue.
  void RunLow() {
    SetPictures({});
    C().Update();
    ASSERT_EQ(C().GetState(), BUFFERING);
  }

  // What this test added to a statistics entry.
  vesk_host::StatisticsTotals Stat(const char* name) {
    auto now = vesk_host::Statistics()[name];
    auto before = m_statsBefore[name];
    return {now.count - before.count, now.sum - before.sum};
  }
  std::vector<vesk_host::ZoneRecord> NewZones() { return test::ZonesOpenedSince(m_zonesBefore); }

  std::map<std::string, vesk_host::StatisticsTotals> m_statsBefore;
  std::vector<vesk_host::ZoneRecord> m_zonesBefore;
  test::CallLog m_log;
  test::FakeFactory m_factory{&m_log};
  test::FakeSink m_sink{&m_log};
  int m_streamStandIn = 0;
  VideoController* m_controller = nullptr;
};

// ---------------------------------------------------------------------------
// Construction and metadata.

class ConstructionTest : public VideoControllerTest,
                         public ::testing::WithParamInterface<bool> {};

TEST_P(ConstructionTest, CreatesTheParserWithTheClockPaused) {
  bool withSink = GetParam();
  Make(withSink, 3, true);
  EXPECT_EQ(m_factory.stream, Stream());
  EXPECT_EQ(m_factory.flags, withSink ? 3 : 2);
  EXPECT_EQ(m_factory.audioTrackIndex, 3);
  EXPECT_TRUE(m_factory.loop);
  EXPECT_EQ(C().GetState(), PARSING_METADATA);
  EXPECT_EQ(m_sink.pauseDepth, withSink ? 1 : 0);
  vesk_host::AdvanceClock(500 * kMs);
  C().Update();
  EXPECT_EQ(C().GetMediaTime(), 0);
  EXPECT_EQ(C().GetState(), PARSING_METADATA);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutSink, ConstructionTest, ::testing::Bool());

TEST_F(VideoControllerTest, ParserErrorWhileParsingMetadataEndsWithoutLogLine) {
  Make(true);
  Parser().error = ParserError::kInvalidMetadata;
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_EQ(C().GetErrors().parserError, ParserError::kInvalidMetadata);
  C().Seek(10 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_TRUE(Parser().seeks.empty());
  EXPECT_TRUE(vesk_host::LogLines().empty());
}

TEST_F(VideoControllerTest, AParserThatCouldNotBeMadeEndsPlaybackWithAnError) {
  m_factory.failParser = true;
  Make(true);
  EXPECT_EQ(C().GetState(), PARSING_METADATA);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_EQ(C().GetErrors().parserError, VideoController::kParserNotCreated);
  EXPECT_EQ(C().GetParser(), nullptr);
}

TEST_F(VideoControllerTest, MetadataReadyMakesDecodersFromTheParsersRecordsAndQueues) {
  Make(true);
  C().Update();
  EXPECT_EQ(m_factory.videoDecoderRequests, 0);
  ReadyMetadata(true, true);
  EXPECT_EQ(C().GetState(), INITIAL_BUFFERING);
  EXPECT_EQ(Video().metadata, &Parser().video);
  EXPECT_EQ(Video().packets, Parser().videoPackets.get());
  EXPECT_EQ(Audio().metadata, &Parser().audio);
  EXPECT_EQ(Audio().packets, Parser().audioPackets.get());
  EXPECT_EQ(C().GetVideoDecoder(), m_factory.video);
  EXPECT_EQ(C().GetAudioDecoder(), m_factory.audio);
  EXPECT_EQ(C().GetAudioSink(), &m_sink);
  vesk_host::AdvanceClock(300 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 0);
}

TEST_F(VideoControllerTest, AStreamOfferingNoQueueStaysInInitialBuffering) {
  Make(true);
  ReadyMetadata(false, false);
  for (int i = 0; i < 5; ++i) {
    vesk_host::AdvanceClock(1000 * kMs);
    C().Update();
  }
  EXPECT_EQ(C().GetState(), INITIAL_BUFFERING);
  EXPECT_EQ(m_factory.videoDecoderRequests + m_factory.audioDecoderRequests, 0);
  EXPECT_TRUE(C().GetErrors().IsOk());
}

// A sink the stream cannot use (no audio queue, or an audio codec that is not
// supported) gets back every pause level the controller gave it; m_clock then
// carries those levels and becomes the media clock.
struct ForgottenSinkCase {
  const char* name;
  bool audioQueue;
  bool pausedBefore;
};

class ForgottenSinkTest : public VideoControllerTest,
                          public ::testing::WithParamInterface<ForgottenSinkCase> {};

TEST_P(ForgottenSinkTest, VideoPlaysOnTheStopwatch) {
  const auto& c = GetParam();
  m_factory.rejectAudio = true;
  Make(true);
  if (c.pausedBefore) C().Pause();
  ReadyMetadata(true, c.audioQueue);
  EXPECT_EQ(m_factory.audioDecoderRequests, c.audioQueue ? 1 : 0);
  EXPECT_EQ(C().GetAudioSink(), nullptr);
  EXPECT_EQ(m_sink.pauseDepth, 0);
  FillForStart();
  C().Update();
  ASSERT_EQ(C().GetState(), PLAYING);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(C().GetMediaTime(), c.pausedBefore ? 0 : 100 * kMs);
  C().Resume();
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(C().GetMediaTime(), c.pausedBefore ? 100 * kMs : 200 * kMs);
  EXPECT_EQ(m_sink.starts, 0);
  EXPECT_EQ(m_sink.pauseDepth, 0);
  delete m_controller;
  m_controller = nullptr;
  EXPECT_EQ(m_sink.stops, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForgottenSinkTest,
                         ::testing::Values(ForgottenSinkCase{"NoAudioQueue", false, false},
                                           ForgottenSinkCase{"NoAudioQueuePaused", false, true},
                                           ForgottenSinkCase{"AudioCodecRejected", true, false},
                                           ForgottenSinkCase{"AudioRejectedPaused", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A decoder that fails its set-up never fills nor finishes its queue: it is
// given up at once (its error stays readable) and playback goes on without it.
struct FailedSetUpCase {
  const char* name;
  bool video;  // which decoder fails
};

class FailedSetUpTest : public VideoControllerTest,
                        public ::testing::WithParamInterface<FailedSetUpCase> {};

TEST_P(FailedSetUpTest, TheDecoderIsGivenUpAndPlaybackGoesOnWithoutIt) {
  const bool video = GetParam().video;
  const VideoDecoderError videoError =
      video ? VideoDecoderError::kUnsupportedCodec : VideoDecoderError::kNone;
  const AudioDecoderError audioError =
      video ? AudioDecoderError::kNone : AudioDecoderError::kUnsupportedCodec;
  m_factory.videoSetUpError = videoError;
  m_factory.audioSetUpError = audioError;
  Make(true);
  ReadyMetadata(true, true);
  ErrorRecord errors = C().GetErrors();
  EXPECT_EQ(errors.videoDecoderError, videoError);
  EXPECT_EQ(errors.audioDecoderError, audioError);
  EXPECT_EQ(C().GetVideoDecoder() == nullptr, video);
  EXPECT_EQ(C().GetAudioDecoder() == nullptr, !video);
  EXPECT_EQ(C().GetAudioSink() == nullptr, !video);  // no audio to start the sink on
  EXPECT_EQ(m_sink.pauseDepth, video ? 1 : 0);
  // The factory's pointer to the decoder given up is stale.
  if (video) {
    m_factory.video = nullptr;
  } else {
    m_factory.audio = nullptr;
  }
  FillForStart();
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(C().GetErrors().audioDecoderError, audioError);
}

INSTANTIATE_TEST_SUITE_P(Decoders, FailedSetUpTest,
                         ::testing::Values(FailedSetUpCase{"Video", true},
                                           FailedSetUpCase{"Audio", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A video track whose codec no decoder takes (the parser's codec None) is an
// error ("video codec is not supported"), and its packets are dropped; a
// decoder of a known codec that could not be made (no memory) is no error.
// The audio plays on either way. (An unknown codec reached DONE as a stream
// without pictures, with no error.)
struct NoVideoDecoderCase {
  const char* name;
  VideoCodec codec;
  VideoDecoderError error;
};

class NoVideoDecoderTest : public VideoControllerTest,
                           public ::testing::WithParamInterface<NoVideoDecoderCase> {};

TEST_P(NoVideoDecoderTest, OnlyAnUnknownCodecIsAnError) {
  const NoVideoDecoderCase& c = GetParam();
  m_factory.rejectVideo = true;
  Make(true);
  Parser().video.codec = c.codec;
  ReadyMetadata(true, true);
  EXPECT_EQ(C().GetVideoDecoder(), nullptr);
  EXPECT_EQ(C().GetErrors().videoDecoderError, c.error);
  EXPECT_TRUE(Parser().videoPackets->IsFinished()) << "packets no decoder takes are dropped";
  FillForStart();
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(C().GetAudioSink(), &m_sink);
  EXPECT_EQ(C().GetErrors().videoDecoderError, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, NoVideoDecoderTest,
    ::testing::Values(
        NoVideoDecoderCase{"Unknown", VideoCodec::None, VideoDecoderError::kUnsupportedCodec},
        NoVideoDecoderCase{"KnownButNotMade", VideoCodec::VP8, VideoDecoderError::kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an audio decoder nobody takes the audio packets: their queue would
// fill and then hold the reader back for good, so it is kept finished, also
// after a seek's flush reopened it.
TEST_F(VideoControllerTest, AudioPacketsNoDecoderTakesAreRefused) {
  m_factory.rejectAudio = true;
  Make(true);
  ReadyMetadata(true, true);
  EXPECT_TRUE(Parser().audioPackets->IsFinished());
  FillForStart({0, 40 * kMs});
  C().Update();
  ASSERT_EQ(C().GetState(), PLAYING);
  SetPictures({0, 40 * kMs});
  C().Seek(20 * kMs);
  Parser().audioPackets->Flush();  // the reader's flush
  C().Update();
  EXPECT_TRUE(Parser().audioPackets->IsFinished());
}

// ---------------------------------------------------------------------------
// Initial buffering.

struct BufferedCase {
  const char* name;
  bool pcmFull;
  bool picturesFull;
  bool audioPacketsFull;
  bool videoPacketsFull;
  bool starts;
};

class BufferedEnoughTest : public VideoControllerTest,
                           public ::testing::WithParamInterface<BufferedCase> {};

TEST_P(BufferedEnoughTest, WaitsForDecodedQueuesAndOnePacketQueue) {
  const auto& c = GetParam();
  Make(true);
  ReadyMetadata(true, true);
  Audio().FillTo(c.pcmFull ? 30 : 29);
  for (int i = 0; i < (c.picturesFull ? 5 : 4); ++i) Video().Push(i * 40 * kMs);
  if (c.audioPacketsFull) {
    Parser().audioPackets->Push(new test::FakePacket(0));
    Parser().audioPackets->Push(new test::FakePacket(30000 * kMs));
  } else {
    Parser().audioPackets->Push(new test::FakePacket(0));
  }
  if (c.videoPacketsFull) {
    Parser().videoPackets->Push(new test::FakePacket(0));
    Parser().videoPackets->Push(new test::FakePacket(40 * kMs));
  }
  C().Update();
  EXPECT_EQ(C().GetState(), c.starts ? PLAYING : INITIAL_BUFFERING);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferedEnoughTest,
    ::testing::Values(BufferedCase{"AllFull", true, true, true, false, true},
                      BufferedCase{"PcmShort", false, true, true, true, false},
                      BufferedCase{"PicturesShort", true, false, true, true, false},
                      BufferedCase{"VideoPacketsStandInForAudio", true, true, false, true, true},
                      BufferedCase{"NoPacketQueueFull", true, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoControllerTest, StartingWithASinkStartsItOnThePcmQueueAndResumesIt) {
  Make(true);
  ReadyMetadata(true, true);
  vesk_host::AdvanceClock(1234 * kMs + 999999);
  FillForStart();
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(m_sink.starts, 1);
  EXPECT_EQ(m_sink.startedMetadata, &Parser().audio);
  EXPECT_EQ(m_sink.startedQueue, Audio().GetFrameQueue());
  EXPECT_EQ(m_sink.pauseDepth, 0);
  auto stat = Stat("VideoPlayer/initialBuffering");
  EXPECT_EQ(stat.count, 1u);
  EXPECT_EQ(stat.sum, 1234);
  m_sink.mediaTime = 777 * kMs;
  EXPECT_EQ(C().GetMediaTime(), 777 * kMs);
}

TEST_F(VideoControllerTest, StartingWithoutASinkRestartsTheStopwatch) {
  Make(false);
  ReadyMetadata(true, false);
  vesk_host::AdvanceClock(5000 * kMs);
  FillForStart();
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(C().GetMediaTime(), 0);
  vesk_host::AdvanceClock(25 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 25 * kMs);
  EXPECT_TRUE(Video().skipUntil.empty());  // no audio decoder
}

// ---------------------------------------------------------------------------
// Late pictures. The media time comes from the fake sink.

struct DropCase {
  const char* name;
  std::vector<int64_t> pictures;  // ms
  bool finished;
  int64_t now;  // ms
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

class SkipUntilTest : public VideoControllerTest, public ::testing::WithParamInterface<SkipCase> {
};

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

// ---------------------------------------------------------------------------
// Running low and the end.

class PcmLowTest : public VideoControllerTest,
                   public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {};

TEST_P(PcmLowTest, FewerThanTenOpenBlocksStartBuffering) {
  auto [blocks, finished] = GetParam();
  StartPlaying(true);
  Audio().DrainTo(blocks);
  if (finished) Audio().GetFrameQueue()->SetFinished();
  C().Update();
  bool low = blocks < 10 && !finished;
  EXPECT_EQ(C().GetState(), low ? BUFFERING : PLAYING);
  EXPECT_EQ(m_sink.pauseDepth, low ? 1 : 0);
  if (low) {
    EXPECT_THAT(LoggedTexts(), ElementsAre(kLowLine));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PcmLowTest,
                         ::testing::Combine(::testing::Values(9u, 10u, 0u),
                                            ::testing::Bool()));

TEST_F(VideoControllerTest, AnEmptyFinishedPictureQueueEndsPlaybackWithoutASink) {
  StartPlaying(false, true, false);
  SetPictures({}, true);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_THAT(LoggedTexts(), ElementsAre(kFinishedLine));
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_GT(C().GetMediaTime(), 0);  // the clock is not stopped at the end
}

TEST_F(VideoControllerTest, WithASinkTheEndWaitsForTheLastAudio) {
  StartPlaying(true);
  m_sink.mediaTime = 80 * kMs;
  SetPictures({80 * kMs}, true);
  C().Update();  // the last picture falls due: it stays for this step's texture write
  EXPECT_EQ(Video().output.queue.Size(), 1u);
  C().Update();  // and goes in the next one
  EXPECT_EQ(Video().output.queue.Size(), 0u);
  EXPECT_EQ(C().GetState(), PLAYING);
  m_sink.playbackFinished = true;
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
}

// The sink may finish in the middle of the step that ends playback (its last
// block is marked done when the step reads its clock): it has played out,
// so another player may take it over.
TEST_F(VideoControllerTest, ASinkThatFinishesDuringTheLastStepCanBeTakenOver) {
  StartPlaying(true);
  m_sink.mediaTime = 80 * kMs;
  SetPictures({80 * kMs}, true);
  C().Update();
  C().Update();
  ASSERT_EQ(C().GetState(), PLAYING);
  m_sink.finishOnClockRead = true;
  C().Update();
  ASSERT_EQ(C().GetState(), DONE);
  int successor = 0;
  EXPECT_EQ(m_sink.claim.Claim(&successor), SinkClaim::Answer::kTakenOver);
  m_sink.claim.Release(&successor);
}

// The sink's clock stands still once its audio has played out; pictures that
// lie beyond the end of the audio must still fall due, so the media time runs
// on from there on the stopwatch (pausable as ever) until a seek.
TEST_F(VideoControllerTest, AfterTheAudioEndsTheClockRunsOnFromItsEnd) {
  StartPlaying(true);
  m_sink.mediaTime = 100 * kMs;
  m_sink.playbackFinished = true;
  SetPictures({100 * kMs, 200 * kMs, 300 * kMs}, true);
  C().Update();
  EXPECT_EQ(C().GetMediaTime(), 100 * kMs);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 200 * kMs);
  C().Update();
  EXPECT_EQ(Video().FrontTimestamp(), 200 * kMs);
  C().Pause();
  vesk_host::AdvanceClock(500 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 200 * kMs);
  C().Resume();

  // A seek hands the clock back to the sink, which plays the new start.
  C().Seek(0);
  m_sink.playbackFinished = false;
  m_sink.mediaTime = 0;
  FillForStart({0, 40 * kMs});
  C().Update();
  ASSERT_EQ(C().GetState(), PLAYING);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 0);
  EXPECT_EQ(m_sink.pauseDepth, 0);
}

TEST_F(VideoControllerTest, AudioOnlyEndsWhenTheSinkHasPlayedEverything) {
  m_factory.rejectVideo = true;
  StartPlaying(true, true, true);
  EXPECT_EQ(C().GetVideoDecoder(), nullptr);
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  m_sink.playbackFinished = true;
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
}

TEST_F(VideoControllerTest, NoDecoderAndNoSinkEndsAtOnce) {
  m_factory.rejectVideo = true;
  Make(false);
  ReadyMetadata(true, false);
  FillForStart();
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_THAT(LoggedTexts(), ElementsAre(kFinishedLine));
}

// Without a sink the parser reads no audio: a stream whose only track is
// audio has nothing to buffer and plays silently on the stopwatch for its
// duration (for ever in loop mode).
struct UnreadAudioCase {
  const char* name;
  bool looped;
  int64_t duration;  // ms
  int64_t doneAt;    // ms of media time, or -1: never
};

class UnreadAudioTest : public VideoControllerTest,
                        public ::testing::WithParamInterface<UnreadAudioCase> {};

TEST_P(UnreadAudioTest, PlaysOnTheStopwatchForTheDuration) {
  const auto& c = GetParam();
  Make(false, 0, c.looped);
  Parser().audio.codec = AudioCodec::Vorbis;
  Parser().duration = c.duration * kMs;
  ReadyMetadata(false, false);
  for (int64_t ms = 0; ms <= 3000; ms += 100) {
    bool done = c.doneAt >= 0 && ms >= c.doneAt;
    ASSERT_EQ(C().GetState(), done ? DONE : PLAYING) << ms;
    if (!done) {
      ASSERT_EQ(C().GetMediaTime(), ms * kMs);
    }
    vesk_host::AdvanceClock(100 * kMs);
    C().Update();
  }
  EXPECT_EQ(m_factory.videoDecoderRequests + m_factory.audioDecoderRequests, 0);
  EXPECT_TRUE(C().GetErrors().IsOk());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadAudioTest,
    ::testing::Values(UnreadAudioCase{"EndsAtTheDuration", false, 2000, 2000},
                      UnreadAudioCase{"NoDurationEndsAtOnce", false, 0, 0},
                      UnreadAudioCase{"LoopedNeverEnds", true, 2000, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoControllerTest, UnreadAudioFollowsASeekAndThePause) {
  Make(false);
  Parser().audio.codec = AudioCodec::Vorbis;
  Parser().duration = 2000 * kMs;
  ReadyMetadata(false, false);
  ASSERT_EQ(C().GetState(), PLAYING);
  C().Seek(1500 * kMs);
  C().Update();
  ASSERT_EQ(C().GetState(), PLAYING);
  C().Pause();
  vesk_host::AdvanceClock(1000 * kMs);
  C().Update();
  EXPECT_EQ(C().GetMediaTime(), 1500 * kMs);
  C().Resume();
  vesk_host::AdvanceClock(499 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  vesk_host::AdvanceClock(1 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_EQ(Parser().seeks, std::vector<int64_t>{1500 * kMs});
}

// ---------------------------------------------------------------------------
// Buffering during playback.

TEST_F(VideoControllerTest, BufferingEndsWithAFixedFollowUpPause) {
  StartPlaying(true);
  vesk_host::AdvanceClock(10 * kMs);
  RunLow();
  EXPECT_EQ(m_sink.pauseDepth, 1);
  vesk_host::AdvanceClock(700 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), BUFFERING);
  vesk_host::AdvanceClock(300 * kMs + 123);
  SetPictures({0, 40 * kMs});
  C().Update();
  EXPECT_EQ(C().GetState(), FINISHING_BUFFERING);
  auto stat = Stat("VideoPlayer/buffering");
  EXPECT_EQ(stat.count, 1u);
  EXPECT_EQ(stat.sum, 1000);
  // Full queues do not shorten the pause; emptied ones do not lengthen it.
  vesk_host::AdvanceClock(1999 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), FINISHING_BUFFERING);
  EXPECT_EQ(m_sink.pauseDepth, 1);
  SetPictures({});
  vesk_host::AdvanceClock(1 * kMs);
  C().Update();  // resumes, then at once runs low again
  EXPECT_EQ(C().GetState(), BUFFERING);
  EXPECT_EQ(m_sink.pauseDepth, 1);
  EXPECT_THAT(LoggedTexts(), ElementsAre(kLowLine, kFollowUpLine, kResumeLine, kLowLine));
  EXPECT_EQ(Stat("VideoPlayer/buffering").count, 1u);
  EXPECT_EQ(Stat("VideoPlayer/initialBuffering").count, 1u);
}

TEST_F(VideoControllerTest, BufferingRecoversInOneUpdateWhenQueuesAreBack) {
  StartPlaying(true);
  RunLow();
  SetPictures({0});
  vesk_host::AdvanceClock(2000 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), FINISHING_BUFFERING);
  vesk_host::AdvanceClock(2000 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(m_sink.pauseDepth, 0);
}

TEST_F(VideoControllerTest, BufferingStillDropsSupersededPictures) {
  StartPlaying(true);
  RunLow();
  Audio().DrainTo(0);  // stays low
  m_sink.mediaTime = 45 * kMs;
  SetPictures({0, 40 * kMs, 80 * kMs});
  C().Update();
  EXPECT_EQ(C().GetState(), BUFFERING);
  EXPECT_EQ(Video().FrontTimestamp(), 40 * kMs);
}

TEST_F(VideoControllerTest, AUserPauseDuringBufferingOutlastsTheFollowUpPause) {
  StartPlaying(false, true, false);
  vesk_host::AdvanceClock(100 * kMs);
  RunLow();
  C().Pause();
  SetPictures({0});
  C().Update();
  vesk_host::AdvanceClock(2000 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(C().GetMediaTime(), 100 * kMs);
  vesk_host::AdvanceClock(500 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 100 * kMs);
  C().Resume();
  vesk_host::AdvanceClock(30 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 130 * kMs);
}

TEST_F(VideoControllerTest, PauseAndResumeNestOnceEach) {
  StartPlaying(true);
  C().Pause();
  C().Pause();
  EXPECT_EQ(m_sink.pauseDepth, 1);
  C().Resume();
  C().Resume();
  EXPECT_EQ(m_sink.pauseDepth, 0);
  EXPECT_FALSE(C().IsPaused());
}

// ---------------------------------------------------------------------------
// Seeking.

class IgnoredSeekTest : public VideoControllerTest,
                        public ::testing::WithParamInterface<State> {};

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
class SeekBufferingTest : public VideoControllerTest,
                          public ::testing::WithParamInterface<bool> {};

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

// ---------------------------------------------------------------------------
// Errors and destruction.

TEST_F(VideoControllerTest, GetErrorsReportsEachComponentOrZero) {
  Make(true);
  Parser().error = ParserError::kNone;
  ErrorRecord before = C().GetErrors();
  EXPECT_TRUE(before.IsOk());
  ReadyMetadata(true, true);
  Parser().error = ParserError::kCorrupt;
  Audio().error = AudioDecoderError::kUnsupportedCodec;
  Video().error = static_cast<VideoDecoderError>(7);  // a code without a name passes unchanged
  ErrorRecord errors = C().GetErrors();
  EXPECT_EQ(errors.parserError, ParserError::kCorrupt);
  EXPECT_EQ(errors.audioDecoderError, AudioDecoderError::kUnsupportedCodec);
  EXPECT_EQ(static_cast<int32_t>(errors.videoDecoderError), 7);
  EXPECT_EQ(errors.message, nullptr);
  C().Update();
  EXPECT_EQ(C().GetState(), INITIAL_BUFFERING);  // errors after metadata do not change the state
}

TEST_F(VideoControllerTest, DestructionWakesQueuesStopsTheSinkThenDestroysInOrder) {
  StartPlaying(true);
  uint64_t thread = vesk_host::CurrentThreadId();
  delete m_controller;
  m_controller = nullptr;
  EXPECT_THAT(m_log.Calls(),
              ElementsAre("sink Stop", "parser CloseQueues", "audio decoder destroyed, queue finished",
                          "video decoder destroyed, queue finished", "parser destroyed"));
  auto stat = Stat("VideoPlayer/destructorTime");
  EXPECT_EQ(stat.count, 1u);
  bool zoneSeen = false;
  for (const auto& zone : NewZones()) {
    if (zone.name != "VideoPlayer/destructorTime") continue;
    zoneSeen = true;
    EXPECT_EQ(zone.flags, 2);
    EXPECT_EQ(zone.threadId, thread);
    EXPECT_TRUE(zone.closed);
  }
  EXPECT_TRUE(zoneSeen);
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

INSTANTIATE_TEST_SUITE_P(
    Ends, SinkPauseBalanceTest,
    ::testing::Values(
        EndCase{"ParsingMetadata", [](auto& t) { t.Make(true); }},
        EndCase{"ParserError",
                [](auto& t) {
                  t.Make(true);
                  t.C().Pause();
                  t.Parser().error = ParserError::kInvalidMetadata;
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

class ReadyAtOnceTest : public OfflineWaitTest,
                        public ::testing::WithParamInterface<ReadyCase> {};

// Nothing more can come that would change the picture due: ready at once
// (a wait until the time-out would answer false).
TEST_P(ReadyAtOnceTest, IsReady) {
  StartWaitCase();
  GetParam().setUp(*this);
  EXPECT_TRUE(C().WaitUntilReady(kLongWait));
}

INSTANTIATE_TEST_SUITE_P(
    OfflineWait, ReadyAtOnceTest,
    ::testing::Values(
        ReadyCase{"LaterPictureQueued", [](auto& t) { t.Video().Push(80 * kMs); }},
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
    ::testing::Values(
        WaitCase{"TheSinkFedAhead",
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
                   t.Parser().videoPackets->Push(new test::Packet(test::PacketData{}));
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
    ::testing::Values(
        ReadyCase{"Paused", [](auto& t) { t.C().Pause(); }},
        ReadyCase{"DecoderError",
                  [](auto& t) { t.Video().error = VideoDecoderError::kUnsupportedCodec; }},
        ReadyCase{"InputStalled",
                  [](auto& t) { t.Parser().streamCallStartNs = 1; }}),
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

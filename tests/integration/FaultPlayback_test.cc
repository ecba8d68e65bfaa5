// Playback of damaged and misbehaving streams through a VideoController over
// the real parser and decoders, with a wave-output sink on the virtual
// device, on the manual engine clock. Every run is bounded in engine frames
// and in wall time.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AudioSinkTestSupport.h"
#include "MediaFixtures.h"
#include "audio/WaveOutAudioSink.h"
#include "audio/WaveOutDevice.h"
#include "playback/ErrorMessage.h"
#include "playback/VideoController.h"
#include "playback/VideoPlayerDeleter.h"
#include "streams/DownloadStream.h"
#include "streams/MemoryStream.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr uint64_t kFrameNs = 50 * kMs;  // engine frames at 20 Hz keep the runs short
constexpr int kFrameLimit = 300;         // 15 s of media time: far beyond every fixture (2 s)
constexpr auto kRunWallLimit = std::chrono::seconds(60);

// Sanitizer builds run fewer damaged copies of fewer fixtures.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr int kCuts = kSanitized ? 10 : 50;
constexpr int kFlipSeeds = kSanitized ? 3 : 8;

const char* const kAllFixtures[] = {
    "audio_only.webm",      "fractional_rate.webm",  "matroska_doctype.mkv",
    "no_cues.webm",         "no_duration.webm",      "odd_161x121_vp8.webm",
    "odd_161x121_vp9.webm", "two_audio_tracks.webm", "video_only.webm",
    "vp8_alpha.webm",       "vp8_opus.webm",         "vp8_vorbis.webm",
    "vp9_444.webm",         "vp9_alpha.webm",        "vp9_vorbis_48k.webm",
    "with_subtitles.webm",  "vp9_opus_default.webm", "opus_51.webm",
};
// The smallest of each kind: audio alone (Vorbis, Opus), VP8 and VP9 with
// audio, VP9 alpha.
const char* const kSanitizedFixtures[] = {
    "audio_only.webm", "opus_trimmed.webm",    "vp9_vorbis_48k.webm",
    "vp9_alpha.webm",  "odd_161x121_vp8.webm",
};

std::vector<std::string> Fixtures() {
  if (kSanitized) return {std::begin(kSanitizedFixtures), std::end(kSanitizedFixtures)};
  return {std::begin(kAllFixtures), std::end(kAllFixtures)};
}

struct RunResult {
  State state = UNINITIALIZED;
  ErrorRecord errors;
  int frames = 0;
  bool timedOut = false;
};

// Called before each frame's Update with the frame's index.
using FrameHook = std::function<void(VideoController&, int)>;

// Fails the test when tracked blocks are left behind, or a device handle.
class FaultPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk_host::SetManualClock(true);
    vesk_host::ResetWaveOut();
    m_before = test::BlocksBesidesTheDeleter();
  }
  void TearDown() override {
    m_controller.reset();
    m_sink.Stop();
    EXPECT_EQ(vesk_host::WaveOutOpenHandles(), 0u);
    vesk_host::TrackedTotals after = test::BlocksBesidesTheDeleter();
    EXPECT_EQ(after.blocks, m_before.blocks) << "tracked blocks leaked";
    EXPECT_EQ(after.bytes, m_before.bytes) << "tracked bytes leaked";
  }

  // The controller over `stream`, owned by the test until handed on.
  VideoController* MakeController(IZemStream* stream, bool withSink = true) {
    m_controller.reset(ZemNewTracked<VideoController>("VideoPlayer.m_video", __FILE__, __LINE__,
                                                      withSink ? &m_sink : nullptr, stream, 0,
                                                      false, DefaultMediaFactory()));
    return m_controller.get();
  }

  // One engine frame: the hook, Update, then a millisecond for the worker and
  // device threads before the clock moves on.
  static void Step(VideoController& controller, int frame, const FrameHook& hook) {
    if (hook) hook(controller, frame);
    controller.Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    vesk_host::AdvanceClock(kFrameNs);
  }

  // Steps until DONE or the frame limit (the wall limit is a safety net).
  RunResult Play(VideoController& controller, const FrameHook& hook = {}) {
    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + kRunWallLimit;
    while (controller.GetState() != DONE && result.frames < kFrameLimit) {
      if (std::chrono::steady_clock::now() > deadline) {
        result.timedOut = true;
        break;
      }
      Step(controller, result.frames++, hook);
    }
    result.state = controller.GetState();
    result.errors = controller.GetErrors();
    return result;
  }

  // Every run uses the fixture's one sink, as a script may reuse its sink: a
  // run that left it paused would keep the next one from ever finishing.
  RunResult PlayBytes(std::vector<uint8_t> bytes) {
    MemoryStream stream(std::move(bytes));
    VideoController* controller = MakeController(&stream);
    EXPECT_NE(controller, nullptr);
    if (controller == nullptr) return {};
    RunResult result = Play(*controller);
    m_controller.reset();  // before the stream goes
    return result;
  }

  vesk_host::TrackedTotals m_before;
  test::FakeRoot<WaveOutAudioSink, test::IgnoreReferences> m_sink;
  // After the sink: a controller left by a failed assertion goes first.
  ZemTrackedPtr<VideoController> m_controller;
};

// Ends within the bounds, without a crash, in DONE or with a parser error,
// and the controller is destroyed (the fixture checks that nothing is left
// behind). Decoder errors (headers a decoder rejects) may come with DONE.
void ExpectEndedCleanly(const RunResult& result, const std::string& what) {
  EXPECT_FALSE(result.timedOut) << what << ": state " << result.state;
  EXPECT_TRUE(result.state == DONE || result.errors.parserError != ParserError::kNone)
      << what << ": state " << result.state << " after " << result.frames << " frames, errors "
      << static_cast<int32_t>(result.errors.parserError) << "/"
      << static_cast<int32_t>(result.errors.audioDecoderError) << "/"
      << static_cast<int32_t>(result.errors.videoDecoderError);
}

// ---------------------------------------------------------------------------
// Damaged copies of every fixture.

class DamagedFixtureTest : public FaultPlaybackTest,
                           public ::testing::WithParamInterface<std::string> {};

TEST_P(DamagedFixtureTest, EveryTruncationEndsCleanly) {
  const std::vector<uint8_t> whole = test::ReadMedia(GetParam());
  ASSERT_FALSE(whole.empty());
  for (int cut = 0; cut < kCuts; ++cut) {
    size_t size = whole.size() * static_cast<size_t>(cut) / kCuts;
    RunResult result = PlayBytes({whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)});
    ExpectEndedCleanly(result, GetParam() + " cut at " + std::to_string(size));
  }
}

TEST_P(DamagedFixtureTest, RandomByteFlipsEndCleanly) {
  const std::vector<uint8_t> whole = test::ReadMedia(GetParam());
  ASSERT_FALSE(whole.empty());
  for (int seed = 1; seed <= kFlipSeeds; ++seed) {
    std::mt19937 random(static_cast<uint32_t>(seed));
    std::vector<uint8_t> bytes = whole;
    // From one flip (often a header) up to one per 2 KB (mostly frame data).
    size_t flips = 1 + random() % (1 + bytes.size() / 2048);
    for (size_t i = 0; i < flips; ++i) {
      bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    }
    RunResult result = PlayBytes(std::move(bytes));
    ExpectEndedCleanly(result, GetParam() + " flipped with seed " + std::to_string(seed));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedFixtureTest, ::testing::ValuesIn(Fixtures()),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// ---------------------------------------------------------------------------
// Streams that fail.

TEST_F(FaultPlaybackTest, AReadFailingMidFileReportsACorruptStream) {
  std::vector<uint8_t> bytes = test::ReadMedia("vp8_vorbis.webm");
  MemoryStream stream(bytes);
  stream.FailReadsAt(static_cast<int64_t>(bytes.size() / 2));
  VideoController* controller = MakeController(&stream);
  ASSERT_NE(controller, nullptr);
  RunResult result = Play(*controller);
  m_controller.reset();
  EXPECT_EQ(result.state, DONE);
  EXPECT_EQ(result.errors.parserError, ParserError::kCorrupt);
  EXPECT_STREQ(ErrorMessage(result.errors), "video stream is corrupt");
}

TEST_F(FaultPlaybackTest, AControllerOnAStalledDownloadIsDestroyedOnceTheStreamFails) {
  std::vector<uint8_t> bytes = test::ReadMedia("vp8_vorbis.webm");
  DownloadStream stream;
  stream.Feed(bytes.data(), bytes.size() / 3);  // the headers and the first clusters
  VideoController* controller = MakeController(&stream);
  ASSERT_NE(controller, nullptr);
  // Play what arrived until the reader waits for bytes that never come.
  for (int frame = 0; frame < 200 && !stream.IsStarved(); ++frame) Step(*controller, frame, {});
  ASSERT_TRUE(test::Eventually([&] { return stream.IsStarved(); }));
  ASSERT_NE(controller->GetState(), DONE);

  VideoPlayerDeleter::ScheduleDestruction(std::move(m_controller), nullptr, nullptr);
  // The main thread goes on with its frames while the destruction waits.
  for (int frame = 0; frame < 20; ++frame) {
    vesk_host::Tick();
    vesk_host::AdvanceClock(kFrameNs);
  }
  test::SettleBriefly();
  vesk_host::Tick();
  EXPECT_EQ(VideoPlayerDeleter::GetPendingCount(), 1u);
  EXPECT_TRUE(stream.IsStarved());

  stream.Fail();
  EXPECT_TRUE(test::Eventually([] {
    vesk_host::Tick();
    return VideoPlayerDeleter::GetPendingCount() == 0;
  }));
}

// ---------------------------------------------------------------------------
// Restless controls.

// The picture the player would show and the media time, once PLAYING again.
struct Landing {
  int64_t mediaTime = -1;
  int64_t pictureTime = -1;
};

// Bounded in wall time rather than in frames: how long buffering takes
// depends on the machine's load, and the engine clock moving on meanwhile
// does not matter (the media time stands at the target until PLAYING).
Landing WaitForPlaying(VideoController& controller, int* frame) {
  Landing landing;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (controller.GetState() != PLAYING && std::chrono::steady_clock::now() < deadline) {
    controller.Update();
    if (controller.GetState() == PLAYING) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    vesk_host::AdvanceClock(kFrameNs);
    ++*frame;
  }
  landing.mediaTime = controller.GetMediaTime();
  controller.GetVideoDecoder()->GetFrameQueue()->WithFront([&](VideoFrame* front) {
    if (front != nullptr) landing.pictureTime = front->timestamp;
  });
  return landing;
}

// Waits (bounded) until each decoder has filled its output queue or finished
// it, as it does given the time. A frame stepped then never finds the queues
// running low, however slow the machine: playback does not buffer.
void WaitUntilStocked(VideoController& controller, int = 0) {
  auto stocked = [](auto* decoder) {
    return decoder == nullptr || decoder->GetFrameQueue()->IsFullOrFinished();
  };
  EXPECT_TRUE(test::Eventually([&] {
    return stocked(controller.GetVideoDecoder()) && stocked(controller.GetAudioDecoder());
  })) << "the decoders never filled their queues";
}

// The clock restarted at the target (the frame that reached PLAYING may
// have moved it on by one step; with a sink it starts at the first audio
// block after the target, a Vorbis packet of about 23 ms later at most) and
// the picture shown is the first at or after the target (the fixture has one
// every 66.7 ms).
void ExpectLandedAt(const Landing& landing, int64_t target, bool withSink) {
  const int64_t firstAudio = withSink ? 24 * kMs : 0;
  EXPECT_GE(landing.mediaTime, target);
  EXPECT_LE(landing.mediaTime, target + firstAudio + static_cast<int64_t>(kFrameNs));
  EXPECT_GE(landing.pictureTime, target);
  EXPECT_LT(landing.pictureTime, target + 67 * kMs);
}

class SeekStormTest : public FaultPlaybackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SeekStormTest, EndsInNormalPlaybackAtTheLastTarget) {
  const bool withSink = GetParam();
  MemoryStream stream(test::ReadMedia("vp8_vorbis.webm"));
  VideoController* controller = MakeController(&stream, withSink);
  ASSERT_NE(controller, nullptr);
  int frame = 0;
  WaitForPlaying(*controller, &frame);
  ASSERT_EQ(controller->GetState(), PLAYING);

  int64_t lastTarget = -1;
  int taken = 0;
  for (int i = 0; i < 300; ++i) {
    // Targets hop around the fixture's 2 s. Near the end the decoders may
    // have finished their output before the seek, which must not end the
    // playback after it.
    int64_t target = (i * 37 % 48) * 40 * kMs;
    State before = controller->GetState();
    controller->Seek(target);
    if (before != controller->GetState()) {
      lastTarget = target;
      ++taken;
    }
    Step(*controller, frame++, {});
    // Seeks come faster than buffering ends, so most are ignored; every 50
    // frames the one in flight may end its buffering, so that however slow
    // the machine, seeks from PLAYING are taken again and again.
    if (i % 50 == 49) WaitForPlaying(*controller, &frame);
  }
  EXPECT_GE(taken, 6);
  Landing landing = WaitForPlaying(*controller, &frame);
  ASSERT_EQ(controller->GetState(), PLAYING);
  ExpectLandedAt(landing, lastTarget, withSink);

  // From there it plays on at the engine clock's pace (the device's, which
  // opens once the feed thread has the first block) to the end.
  if (!withSink) {
    vesk_host::AdvanceClock(100 * kMs);
    EXPECT_EQ(controller->GetMediaTime(), landing.mediaTime + 100 * kMs);
  }
  RunResult result = Play(*controller, WaitUntilStocked);
  EXPECT_EQ(result.state, DONE);
  EXPECT_TRUE(result.errors.IsOk());
  EXPECT_GT(controller->GetMediaTime(), 1900 * kMs);  // the fixture lasts 2 s
  m_controller.reset();
}

INSTANTIATE_TEST_SUITE_P(Clocks, SeekStormTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WaveOutSink" : "NoSink"; });

// Near the end the decoders have taken every packet and finished their
// output; a seek then reopens their input and they must decode again.
TEST_F(FaultPlaybackTest, ASeekAfterTheDecodersTookTheLastPacketPlaysAgain) {
  MemoryStream stream(test::ReadMedia("vp8_vorbis.webm"));
  VideoController* controller = MakeController(&stream);
  ASSERT_NE(controller, nullptr);
  int frame = 0;
  WaitForPlaying(*controller, &frame);
  auto drained = [](auto* queue) { return queue->IsFinished() && queue->Size() == 0; };
  IVideoContainerParser* parser = controller->GetParser();
  for (; frame < kFrameLimit && controller->GetState() == PLAYING; ++frame) {
    WaitUntilStocked(*controller);
    if (drained(parser->GetAudioPacketQueue()) && drained(parser->GetVideoPacketQueue()) &&
        controller->GetVideoDecoder()->GetFrameQueue()->IsFinished()) {
      break;
    }
    Step(*controller, frame, {});
  }
  ASSERT_EQ(controller->GetState(), PLAYING);
  controller->Seek(1000 * kMs);
  Landing landing = WaitForPlaying(*controller, &frame);
  ASSERT_EQ(controller->GetState(), PLAYING);
  // The picture at the target, not one of the end nor one the sink's clock
  // from before the seek would have let the controller drop.
  ExpectLandedAt(landing, 1000 * kMs, true);
  RunResult result = Play(*controller, WaitUntilStocked);
  EXPECT_EQ(result.state, DONE);
  EXPECT_GT(controller->GetMediaTime(), 1900 * kMs);  // the fixture lasts 2 s
}

// A script may hand its sink to a new player once the old one is gone. The
// old controller hands back the pause levels it held, wherever it ended:
// destroyed on the deleter's thread while paused or buffering, or DONE with a
// parser error. Otherwise the new player's device stays paused for good.
struct FirstEnd {
  const char* name;
  bool damaged;  // ends in DONE with a parser error
  bool pause;    // paused by the user before it goes
  bool play;     // reaches PLAYING before it goes (else still buffering)
};

class SinkReuseTest : public FaultPlaybackTest, public ::testing::WithParamInterface<FirstEnd> {};

TEST_P(SinkReuseTest, ASecondControllerOnTheSameSinkPlaysToTheEnd) {
  const FirstEnd& end = GetParam();
  std::vector<uint8_t> bytes = test::ReadMedia("vp9_vorbis_48k.webm");
  if (end.damaged) bytes.resize(100);  // the headers cannot be read
  {
    MemoryStream stream(bytes);
    VideoController* first = MakeController(&stream);
    ASSERT_NE(first, nullptr);
    if (end.pause) first->Pause();
    int frame = 0;
    if (end.damaged) {
      RunResult result = Play(*first);
      ASSERT_EQ(result.state, DONE);
      ASSERT_NE(result.errors.parserError, ParserError::kNone);
    } else if (end.play) {
      WaitForPlaying(*first, &frame);
      ASSERT_EQ(first->GetState(), PLAYING);
      for (int i = 0; i < 5; ++i) Step(*first, frame++, {});
    } else {
      IVideoContainerParser* parser = first->GetParser();
      ASSERT_TRUE(test::Eventually([&] { return parser->IsMetadataReady(); }));
      first->Update();  // makes the decoders, which have decoded nothing yet
      ASSERT_EQ(first->GetState(), INITIAL_BUFFERING);
    }
    VideoPlayerDeleter::ScheduleDestruction(std::move(m_controller), nullptr, nullptr);
    ASSERT_TRUE(test::Eventually([] {
      vesk_host::Tick();
      return VideoPlayerDeleter::GetPendingCount() == 0;
    }));
  }
  MemoryStream stream(test::ReadMedia("vp9_vorbis_48k.webm"));
  VideoController* second = MakeController(&stream);
  ASSERT_NE(second, nullptr);
  RunResult result = Play(*second);
  EXPECT_EQ(result.state, DONE);
  EXPECT_TRUE(result.errors.IsOk());
  EXPECT_GT(second->GetMediaTime(), 1900 * kMs);  // the fixture lasts 2 s
  m_controller.reset();
}

INSTANTIATE_TEST_SUITE_P(FirstEnds, SinkReuseTest,
                         ::testing::Values(FirstEnd{"ParserError", true, false, false},
                                           FirstEnd{"ParserErrorPaused", true, true, false},
                                           FirstEnd{"Buffering", false, false, false},
                                           FirstEnd{"PlayingPaused", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultPlaybackTest, PauseAndResumeEveryFramePlaysToTheEnd) {
  MemoryStream stream(test::ReadMedia("vp9_vorbis_48k.webm"));
  VideoController* controller = MakeController(&stream);
  ASSERT_NE(controller, nullptr);
  int pausedFramesThatMoved = 0;
  int64_t pausedAt = -1;
  RunResult result = Play(*controller, [&](VideoController& c, int frame) {
    if (pausedAt != -1 && c.GetMediaTime() != pausedAt) ++pausedFramesThatMoved;
    pausedAt = -1;
    if (frame % 2 == 0) {
      c.Pause();
      if (c.GetState() == PLAYING) pausedAt = c.GetMediaTime();
    } else {
      c.Resume();
    }
  });
  m_controller.reset();
  EXPECT_EQ(result.state, DONE);
  EXPECT_TRUE(result.errors.IsOk());
  EXPECT_EQ(pausedFramesThatMoved, 0);
}

}  // namespace

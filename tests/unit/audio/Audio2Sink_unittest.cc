// Audio2Sink against a scripted host (exact positions and room) and against
// the stand-in host's channels, with engine frames run by hand.
#include "audio/Audio2Sink.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioSinkTestSupport.h"
#include "audio/ChannelDownmix.h"
#include "audio/HostAudioChannels.h"

namespace {

using test::Eventually;

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000000000;
constexpr int32_t kChannel = 5;

// A host whose room and play position the test sets; it keeps every
// hand-over. Called from the main thread and from a stopping thread.
struct ScriptedHost {
  std::mutex mutex;
  uint32_t room = 1u << 20;
  uint32_t position = 0;
  std::vector<std::vector<float>> submissions;
  int resetRequests = 0;
  int wrongChannel = 0;
};
ScriptedHost* g_host = nullptr;

int32_t HostAudio(const float* samples, int32_t count, int32_t channel) {
  std::lock_guard<std::mutex> lock(g_host->mutex);
  if (channel != kChannel) ++g_host->wrongChannel;
  if (samples == nullptr && count == 0) return static_cast<int32_t>(g_host->room);
  if (samples == nullptr && count == -1) {
    ++g_host->resetRequests;
    return 0;
  }
  g_host->submissions.emplace_back(samples, samples + count);
  return count;
}

uint32_t HostPosition(int32_t channel) {
  std::lock_guard<std::mutex> lock(g_host->mutex);
  if (channel != kChannel) ++g_host->wrongChannel;
  return g_host->position;
}

class Audio2SinkTest : public test::TrackedLeakCheck {
 protected:
  void SetUp() override {
    test::TrackedLeakCheck::SetUp();
    vesk_host::SetManualClock(true);
    g_host = &m_host;
    m_sink = std::make_unique<test::FakeRoot<Audio2Sink, test::IgnoreReferences>>();
    m_sink->Initialize(&HostAudio, &HostPosition, kChannel);
    m_source = std::make_unique<test::PcmSource>(2, 48000);
  }

  void TearDown() override {
    m_source->Finish();
    m_sink.reset();
    m_source.reset();
    EXPECT_EQ(m_host.wrongChannel, 0);
    g_host = nullptr;
    test::TrackedLeakCheck::TearDown();
  }

  void Start() { m_sink->Start(&m_source->metadata, m_source->queue()); }
  void SetRoom(uint32_t room) {
    std::lock_guard<std::mutex> lock(m_host.mutex);
    m_host.room = room;
  }
  void SetPosition(uint32_t position) {
    std::lock_guard<std::mutex> lock(m_host.mutex);
    m_host.position = position;
  }
  std::vector<std::vector<float>> Submissions() {
    std::lock_guard<std::mutex> lock(m_host.mutex);
    return m_host.submissions;
  }
  // The same, for a finished queue whose end the sink must have seen too.
  bool TickUntilTheEndIsSubmitted(size_t count) {
    return TickUntilSubmitted(count) && Eventually([&] { return m_sink->IsEndOfStream(); });
  }
  // Runs engine frames until the host has received `count` hand-overs.
  bool TickUntilSubmitted(size_t count) {
    return Eventually([&] {
      vesk_host::Tick();
      return Submissions().size() >= count;
    });
  }
  static std::vector<float> Concatenated(const std::vector<std::vector<float>>& parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  ScriptedHost m_host;
  std::unique_ptr<test::FakeRoot<Audio2Sink, test::IgnoreReferences>> m_sink;
  std::unique_ptr<test::PcmSource> m_source;
};

struct Conversion {
  const char* name;
  uint32_t channels;
  float volume;
  std::vector<int16_t> samples;
  std::vector<float> expected;
  friend void PrintTo(const Conversion& c, std::ostream* out) { *out << c.name; }
};

class Audio2SinkConversionTest : public Audio2SinkTest,
                                 public ::testing::WithParamInterface<Conversion> {};

TEST_P(Audio2SinkConversionTest, HandsOverFloatStereoScaledByTheVolume) {
  const Conversion& c = GetParam();
  m_source = std::make_unique<test::PcmSource>(c.channels, 48000);
  m_sink->volume = c.volume;
  Start();
  m_source->PushMarker(0);
  m_source->PushSamples(static_cast<uint32_t>(c.samples.size() / c.channels), c.samples);
  m_source->Finish();
  ASSERT_TRUE(TickUntilSubmitted(1));
  EXPECT_EQ(Submissions()[0], c.expected);
}

constexpr float kStep = 1.0f / 32768.0f;

INSTANTIATE_TEST_SUITE_P(
    Samples, Audio2SinkConversionTest,
    ::testing::Values(
        Conversion{
            "FullVolume", 2, 1.0f, {16384, -32768, 1, 32767}, {0.5f, -1.0f, kStep, 32767 * kStep}},
        Conversion{"HalfVolume",
                   2,
                   0.5f,
                   {16384, -32768, 1000, -1},
                   {0.25f, -0.5f, 500 * kStep, -0.5f * kStep}},
        Conversion{"Silence", 2, 0.0f, {16384, -32768, 7, -7}, {0.0f, 0.0f, 0.0f, 0.0f}},
        Conversion{"MonoDuplicated", 1, 1.0f, {16384, -32768}, {0.5f, 0.5f, -1.0f, -1.0f}},
        // FL FR BL BR: the back channels join their side at 23170/32768.
        Conversion{"FourDownmixed",
                   4,
                   1.0f,
                   {1, 2, 3, 4, 5, 6, 7, 8},
                   {3 * kStep, 5 * kStep, 10 * kStep, 12 * kStep}},
        // A volume outside 0..1 is clamped to it, NaN counting as 0.
        Conversion{"AboveOneIsFullVolume", 2, 2.0f, {16384, -32768}, {0.5f, -1.0f}},
        Conversion{"InfinityIsFullVolume", 2, INFINITY, {16384, -32768}, {0.5f, -1.0f}},
        Conversion{"NegativeIsSilence", 2, -0.5f, {16384, -32768}, {0.0f, 0.0f}},
        Conversion{"MinusInfinityIsSilence", 2, -INFINITY, {16384, -32768}, {0.0f, 0.0f}},
        Conversion{"NaNIsSilence", 2, NAN, {16384, -32768}, {0.0f, 0.0f}}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return info.param.name; });

TEST_F(Audio2SinkTest, BeforeTheFirstHandOverTheClockIsTheLastMarker) {
  SetRoom(0);
  EXPECT_EQ(m_sink->GetMediaTime(), 0);
  Start();
  m_source->PushMarker(3 * kSecond);
  m_source->PushSamples(100);
  ASSERT_TRUE(Eventually([&] { return m_sink->GetMediaTime() == 3 * kSecond; }));
  SetPosition(50000);  // the host plays other sounds; no hand-over yet
  for (int i = 0; i < 5; ++i) vesk_host::Tick();
  EXPECT_TRUE(Submissions().empty());
  EXPECT_EQ(m_sink->GetMediaTime(), 3 * kSecond);
}

TEST_F(Audio2SinkTest, TheClockCountsHostFloatsFromTheFirstHandOver) {
  SetPosition(1000);
  Start();
  m_source->PushMarker(3 * kSecond);
  m_source->PushSamples(8192);
  m_source->PushSamples(1);  // makes the full first buffer wait
  ASSERT_TRUE(TickUntilSubmitted(1));
  EXPECT_EQ(m_sink->GetMediaTime(), 3 * kSecond);
  SetPosition(1000 + 96000);
  EXPECT_EQ(m_sink->GetMediaTime(), 4 * kSecond);
}

TEST_F(Audio2SinkTest, TheClockFollowsTheHostCounterAcrossItsWrap) {
  SetPosition(4294967000u);
  Start();
  m_source->PushMarker(3 * kSecond);
  m_source->PushSamples(8192);
  m_source->PushSamples(1);
  ASSERT_TRUE(TickUntilSubmitted(1));
  SetPosition(200);  // 200 + 2^32 - 4 294 967 000 = 496 floats: 248 frames
  EXPECT_EQ(m_sink->GetMediaTime(), 3 * kSecond + (248ll * 1000000) / 48);
}

// A loop or a long play runs the host counter through any number of wraps;
// the clock counts every float since the first hand-over, read after read.
TEST_F(Audio2SinkTest, TheClockStaysExactAndMonotonicAcrossManyWraps) {
  struct Case {
    uint32_t start;
    uint64_t step;  // floats between readings, below 2^32
  };
  for (const Case& c :
       {Case{4294967000u, 1000000000}, Case{0, 4294967295ull}, Case{2147483648u, 3000000001ull}}) {
    SCOPED_TRACE(c.start);
    SetPosition(c.start);
    Start();
    m_source->PushMarker(3 * kSecond);
    m_source->PushSamples(8192);
    m_source->PushSamples(1);
    ASSERT_TRUE(TickUntilSubmitted(1));
    int64_t last = m_sink->GetMediaTime();
    uint64_t played = 0;
    for (int i = 0; i < 12; ++i) {  // past the eighth wrap
      played += c.step;
      SetPosition(static_cast<uint32_t>(c.start + played));
      const int64_t now = m_sink->GetMediaTime();
      EXPECT_EQ(now, 3 * kSecond + static_cast<int64_t>(played / 2 * 1000000 / 48)) << i;
      EXPECT_GT(now, last);
      last = now;
    }
    m_sink->Stop();
    m_source = std::make_unique<test::PcmSource>(2, 48000);
    std::lock_guard<std::mutex> lock(m_host.mutex);
    m_host.submissions.clear();
  }
}

TEST_F(Audio2SinkTest, APausedSinkHandsNothingOverWhileTheHostPlaysOn) {
  Start();
  m_source->PushMarker(0);
  for (int i = 0; i < 3; ++i) m_source->PushSamples(8192);
  ASSERT_TRUE(TickUntilSubmitted(1));
  m_sink->Pause();
  test::SettleBriefly();  // the worker publishes the second buffer meanwhile
  for (int i = 0; i < 5; ++i) vesk_host::Tick();
  EXPECT_EQ(Submissions().size(), 1u);
  SetPosition(4800);  // 2 400 frames
  EXPECT_EQ(m_sink->GetMediaTime(), 50 * kMs);
  m_sink->Resume();
  ASSERT_TRUE(TickUntilSubmitted(2));
}

TEST_F(Audio2SinkTest, ABufferWaitsForRoomForAllOfIt) {
  SetRoom(16383);
  Start();
  m_source->PushMarker(0);
  m_source->PushSamples(8192);
  m_source->PushSamples(50);
  m_source->Finish();
  test::SettleBriefly();
  for (int i = 0; i < 5; ++i) vesk_host::Tick();
  EXPECT_TRUE(Submissions().empty());
  SetRoom(16384);
  ASSERT_TRUE(TickUntilSubmitted(2));  // the partial last buffer only after the full one
  auto submissions = Submissions();
  EXPECT_EQ(submissions[0].size(), 16384u);
  EXPECT_EQ(submissions[1].size(), 100u);
}

TEST_F(Audio2SinkTest, TheTailStopwatchCarriesTheClockPastTheEndUntilPlaybackFinishes) {
  Start();
  m_source->PushMarker(0);
  m_source->PushSamples(4800);  // 100 ms
  m_source->Finish();
  ASSERT_TRUE(TickUntilTheEndIsSubmitted(1));
  SetPosition(9598);
  EXPECT_EQ(m_sink->GetMediaTime(), (4799ll * 1000000) / 48);
  EXPECT_FALSE(m_sink->IsPlaybackFinished());
  SetPosition(9600);  // everything handed over has played: the tail starts now
  EXPECT_EQ(m_sink->GetMediaTime(), 100 * kMs);
  EXPECT_FALSE(m_sink->IsPlaybackFinished());
  vesk_host::AdvanceClock(1 * kMs);
  EXPECT_EQ(m_sink->GetMediaTime(), 101 * kMs);
  EXPECT_TRUE(m_sink->IsPlaybackFinished());
}

TEST_F(Audio2SinkTest, AfterALaterMarkerPlaybackFinishesAtTheEndOfItsAudio) {
  Start();
  m_source->PushMarker(10 * kSecond);
  m_source->PushSamples(4800);
  m_source->Finish();
  ASSERT_TRUE(TickUntilTheEndIsSubmitted(1));
  SetPosition(9600);
  EXPECT_EQ(m_sink->GetMediaTime(), 10 * kSecond + 100 * kMs);
  EXPECT_FALSE(m_sink->IsPlaybackFinished());
  vesk_host::AdvanceClock(1 * kMs);
  EXPECT_TRUE(m_sink->IsPlaybackFinished());
}

TEST_F(Audio2SinkTest, PlaysAgainAfterStopWithoutTheOldTail) {
  Start();
  m_source->PushMarker(0);
  m_source->PushSamples(4800);
  m_source->Finish();
  ASSERT_TRUE(TickUntilTheEndIsSubmitted(1));
  SetPosition(9600);
  m_sink->GetMediaTime();  // starts the tail
  vesk_host::AdvanceClock(5 * kSecond);
  ASSERT_TRUE(m_sink->IsPlaybackFinished());

  m_sink->Stop();
  EXPECT_EQ(m_host.resetRequests, 1);
  EXPECT_FALSE(m_sink->IsPlaybackFinished());
  test::PcmSource second(2, 48000);
  m_sink->Start(&second.metadata, second.queue());
  second.PushMarker(2 * kSecond);
  second.PushSamples(4800);
  second.Finish();
  SetPosition(20000);
  ASSERT_TRUE(TickUntilTheEndIsSubmitted(2));
  EXPECT_EQ(m_sink->GetMediaTime(), 2 * kSecond);  // a new base, no old tail
  SetPosition(20000 + 9600);
  EXPECT_EQ(m_sink->GetMediaTime(), 2 * kSecond + 100 * kMs);
  EXPECT_FALSE(m_sink->IsPlaybackFinished());
  vesk_host::AdvanceClock(1 * kMs);
  EXPECT_TRUE(m_sink->IsPlaybackFinished());
  m_sink->Stop();
}

// A seek as the controller makes it: paused, the queue flushed, a new start
// marker and its samples, then Start again and Resume.
class Audio2SinkSeekTest : public Audio2SinkTest {
 protected:
  // Plays from 0 until one buffer has been handed over, then pauses.
  void PlayThenPause(int frames) {
    Start();
    m_source->PushMarker(0);
    for (int i = 0; i < frames; ++i) m_source->PushSamples(8192);
    ASSERT_TRUE(TickUntilSubmitted(1));
    m_sink->Pause();
  }
  std::vector<float> SeekTo(int64_t target, uint32_t sampleCount) {
    m_source->queue()->Flush();
    m_source->PushMarker(target);
    std::vector<float> expected;
    for (int16_t s : m_source->PushSamples(sampleCount)) expected.push_back(s * kStep);
    return expected;
  }
};

// Right after the restart the clock reads the new start, although the new
// worker has yet to take the marker: the test holds the queue's lock from
// before Start until the clock is read. The old worker waits with both
// buffers full (nothing is handed over while paused), so it cannot take the
// marker either.
TEST_F(Audio2SinkSeekTest, TheClockReadsTheNewStartAtOnce) {
  PlayThenPause(4);
  test::SettleBriefly();  // the old worker fills both buffers and waits
  SeekTo(7 * kSecond, 100);
  m_source->Finish();
  int64_t atOnce = -1;
  m_source->queue()->WithFront([&](PcmFrame*) {
    Start();
    atOnce = m_sink->GetMediaTime();
  });
  EXPECT_EQ(atOnce, 7 * kSecond);
  m_sink->Resume();
  ASSERT_TRUE(TickUntilSubmitted(2));
  EXPECT_EQ(m_sink->GetMediaTime(), 7 * kSecond);
}

// An old worker that is idle when the seek comes (its buffers have room)
// leaves the new start marker, and the samples after it, to the worker that
// Start makes: the first sound after the seek is the first sound after the
// marker, so the sound starts where the clock says.
TEST_F(Audio2SinkSeekTest, TheOldWorkerLeavesTheNewRunToTheNextWorker) {
  PlayThenPause(2);
  std::vector<float> expected = SeekTo(7 * kSecond, 2000);
  m_source->Finish();
  test::SettleBriefly();  // time for the old worker to take what it would
  Start();
  m_sink->Resume();
  ASSERT_TRUE(TickUntilTheEndIsSubmitted(2));
  auto submissions = Submissions();
  std::vector<std::vector<float>> after(submissions.begin() + 1, submissions.end());
  EXPECT_EQ(Concatenated(after), expected);
  EXPECT_EQ(m_sink->GetMediaTime(), 7 * kSecond);
}

TEST_F(Audio2SinkTest, AFrameLargerThanTheStagingAreaIsHandedOverInPieces) {
  m_source = std::make_unique<test::PcmSource>(3, 48000);
  Start();
  std::vector<int16_t> samples = m_source->PushSamples(20000);
  m_source->Finish();
  ASSERT_TRUE(TickUntilSubmitted(3));
  auto submissions = Submissions();
  EXPECT_EQ(submissions[0].size(), 16384u);
  EXPECT_EQ(submissions[1].size(), 16384u);
  std::vector<float> expected;
  for (size_t i = 0; i < 20000; ++i) {  // FL FR FC, downmixed
    int16_t left = 0;
    int16_t right = 0;
    ChannelDownmix::Frame(&samples[3 * i], 3, &left, &right);
    expected.push_back(left * kStep);
    expected.push_back(right * kStep);
  }
  EXPECT_EQ(Concatenated(submissions), expected);
}

TEST_F(Audio2SinkTest, RegistersForEngineFramesForItsWholeLife) {
  size_t before = vesk_host::EventListenerCount();
  auto other = std::make_unique<test::FakeRoot<Audio2Sink, test::IgnoreReferences>>();
  EXPECT_EQ(vesk_host::EventListenerCount(), before + 1);
  other.reset();
  EXPECT_EQ(vesk_host::EventListenerCount(), before);
}

TEST_F(Audio2SinkTest, StopFromAnotherThreadWhileEngineFramesRun) {
  Start();
  m_source->PushMarker(0);
  for (int i = 0; i < 20; ++i) m_source->PushSamples(4800);
  m_source->Finish();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    test::SettleBriefly();
    m_sink->Stop();
    stopped = true;
  });
  for (int i = 0; !stopped; ++i) {
    vesk_host::Tick();
    SetPosition(static_cast<uint32_t>(i) * 960);
    m_sink->volume = (i % 2) ? 0.5f : 1.0f;
    m_sink->GetMediaTime();
    m_sink->IsPlaybackFinished();
  }
  stopper.join();
  EXPECT_EQ(m_host.resetRequests, 1);
  EXPECT_EQ(m_source->returned + static_cast<int>(m_source->queue()->Size()), m_source->pushed);
  size_t handedOver = Submissions().size();
  for (int i = 0; i < 5; ++i) vesk_host::Tick();
  EXPECT_EQ(Submissions().size(), handedOver);  // nothing is left waiting after Stop
}

// Engine frames against the stand-in host's channel: ticks and clock steps
// until the sink reports the end.
class Audio2SinkOnHostTest : public test::TrackedLeakCheck {
 protected:
  void SetUp() override {
    test::TrackedLeakCheck::SetUp();
    vesk_host::SetManualClock(true);
    vesk_host::ResetAudioChannel(kChannel);
    m_sink.Initialize(&vesk_host::Audio2QueueSamples, &vesk_host::Audio2StreamPosition, kChannel);
  }
  void TearDown() override {
    m_sink.Stop();
    test::TrackedLeakCheck::TearDown();
  }

  bool PlayToTheEnd() {
    return Eventually([&] {
      vesk_host::Tick();
      vesk_host::AdvanceClock(10 * kMs);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      return m_sink.IsPlaybackFinished();
    });
  }

  test::FakeRoot<Audio2Sink, test::IgnoreReferences> m_sink;
};

TEST_F(Audio2SinkOnHostTest, PlaysEveryFloatOnTheChannel) {
  test::PcmSource source(2, 48000);
  m_sink.Start(&source.metadata, source.queue());
  source.PushMarker(0);
  std::vector<float> expected;
  for (int i = 0; i < 10; ++i) {
    for (int16_t s : source.PushSamples(4800)) expected.push_back(s * kStep);
  }
  source.Finish();
  ASSERT_TRUE(PlayToTheEnd());
  EXPECT_EQ(vesk_host::AudioChannelPlayed(kChannel), expected);
  EXPECT_GT(m_sink.GetMediaTime(), kSecond);
  m_sink.Stop();
}

// The channel's counter starts 0.1 s before its wrap: the clock follows the
// sound across it, frame by frame, as an engine loop at 60 Hz reads it.
TEST_F(Audio2SinkOnHostTest, TheClockFollowsTheChannelAcrossItsWrap) {
  const uint32_t kLead = 9600;  // floats: 0.1 s
  vesk_host::SetAudioChannelPosition(kChannel, 0u - kLead);
  test::PcmSource source(2, 48000);
  m_sink.Start(&source.metadata, source.queue());
  source.PushMarker(0);
  for (int i = 0; i < 10; ++i) source.PushSamples(4800);
  source.Finish();
  int64_t last = 0;
  bool crossed = false;
  ASSERT_TRUE(Eventually([&] {
    vesk_host::Tick();
    const uint32_t position = vesk_host::Audio2StreamPosition(kChannel);
    const uint64_t played = static_cast<uint32_t>(position + kLead);
    const int64_t now = m_sink.GetMediaTime();
    if (!m_sink.IsEndOfStream() || played < 96000) {
      EXPECT_EQ(now, static_cast<int64_t>(played / 2 * 1000000 / 48));
    }
    EXPECT_GE(now, last);
    last = now;
    crossed = crossed || (position < kLead && played > kLead);
    vesk_host::AdvanceClock(kSecond / 60);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return m_sink.IsPlaybackFinished();
  }));
  EXPECT_TRUE(crossed);
  EXPECT_GE(m_sink.GetMediaTime(), kSecond);
  EXPECT_EQ(vesk_host::AudioChannelPlayed(kChannel).size(), 96000u);
  m_sink.Stop();  // before the source goes
}

TEST_F(Audio2SinkOnHostTest, A44100HzStreamIsResampledToPlayAtItsOwnSpeed) {
  test::PcmSource source(1, 44100);
  m_sink.Start(&source.metadata, source.queue());
  source.PushMarker(0);
  const double kTwoPi = 6.283185307179586;
  for (int block = 0; block < 10; ++block) {  // one second of a 1 kHz tone
    std::vector<int16_t> tone(4410);
    for (int i = 0; i < 4410; ++i) {
      tone[i] =
          static_cast<int16_t>(16384 * std::sin(kTwoPi * 1000.0 * (block * 4410 + i) / 44100));
    }
    source.PushSamples(4410, tone);
  }
  source.Finish();
  ASSERT_TRUE(PlayToTheEnd());

  std::vector<float> played = vesk_host::AudioChannelPlayed(kChannel);
  EXPECT_NEAR(static_cast<double>(played.size()), 96000.0, 200.0);  // 48 000 frames
  int crossings = 0;
  for (size_t i = 2; i < played.size(); i += 2) {
    if ((played[i - 2] < 0) != (played[i] < 0)) ++crossings;
  }
  EXPECT_NEAR(crossings, 2000, 4);  // still 1 kHz at the host's rate
  EXPECT_GT(m_sink.GetMediaTime(), kSecond);
  EXPECT_LT(m_sink.GetMediaTime(), kSecond + 100 * kMs);
  m_sink.Stop();
}

}  // namespace

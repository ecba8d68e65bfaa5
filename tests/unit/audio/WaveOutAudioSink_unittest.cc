// WaveOutAudioSink on the virtual wave-output device, on the manual clock.
#include "audio/WaveOutAudioSink.h"

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "AudioSinkTestSupport.h"
#include "audio/WaveOutDevice.h"

namespace {

using test::Eventually;

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000000000;
constexpr uint32_t kBlock = 4410;  // 100 ms at 44 100 Hz

class WaveOutAudioSinkTest : public test::TrackedLeakCheck {
 protected:
  void SetUp() override {
    test::TrackedLeakCheck::SetUp();
    vesk_host::SetManualClock(true);
    vesk_host::ResetWaveOut();
    m_source = std::make_unique<test::PcmSource>(1, 44100);
  }

  void TearDown() override {
    vesk_host::SetWaveOutPositionBase(0);
    m_source->Finish();
    m_sink.Stop();
    m_source.reset();
    EXPECT_EQ(vesk_host::WaveOutOpenHandles(), 0u);
    test::TrackedLeakCheck::TearDown();
  }

  void Start() { m_sink.Start(&m_source->metadata, m_source->queue()); }

  // Pushes `count` blocks and returns their samples in order.
  std::vector<int16_t> PushBlocks(int count) {
    std::vector<int16_t> all;
    for (int i = 0; i < count; ++i) {
      std::vector<int16_t> block = m_source->PushSamples(kBlock);
      all.insert(all.end(), block.begin(), block.end());
    }
    return all;
  }

  static bool QueuedOnDevice(size_t blocks) {
    return Eventually([&] { return vesk_host::WaveOutQueuedBlocks() == blocks; });
  }
  static std::vector<int16_t> Played() { return test::AsSamples(vesk_host::WaveOutPlayed()); }

  test::FakeRoot<WaveOutAudioSink, test::IgnoreReferences> m_sink;
  std::unique_ptr<test::PcmSource> m_source;
};

TEST_F(WaveOutAudioSinkTest, TheClockIsTheMarkerPlusTheDeviceSamplesInWholeMicroseconds) {
  Start();
  m_source->PushMarker(5 * kSecond);
  ASSERT_TRUE(Eventually([&] { return m_sink.GetMediaTime() == 5 * kSecond; }));
  PushBlocks(10);
  ASSERT_TRUE(QueuedOnDevice(10));
  EXPECT_EQ(m_sink.GetMediaTime(), 5 * kSecond);  // nothing played yet

  vesk_host::AdvanceClock(22676);  // one sample: 22.67 us, truncated to 22 us
  EXPECT_EQ(m_sink.GetMediaTime(), 5 * kSecond + 22000);
  vesk_host::AdvanceClock(kSecond - 22676);  // 44 100 samples in all
  EXPECT_EQ(m_sink.GetMediaTime(), 6 * kSecond);
}

TEST_F(WaveOutAudioSinkTest, FinishesOnlyAfterTheLastBlockPlayedAndKeepsTheFinalTime) {
  Start();
  m_source->PushMarker(0);
  std::vector<int16_t> pushed = PushBlocks(3);
  m_source->Finish();
  ASSERT_TRUE(QueuedOnDevice(3));
  vesk_host::AdvanceClock(299 * kMs);
  test::SettleBriefly();
  EXPECT_FALSE(m_sink.IsPlaybackFinished());

  vesk_host::AdvanceClock(1 * kMs);
  ASSERT_TRUE(Eventually([&] { return m_sink.IsPlaybackFinished(); }));
  ASSERT_TRUE(Eventually([] { return vesk_host::WaveOutOpenHandles() == 0; }));
  EXPECT_EQ(m_sink.GetMediaTime(), 300 * kMs);
  vesk_host::AdvanceClock(5 * kSecond);
  EXPECT_EQ(m_sink.GetMediaTime(), 300 * kMs);
  EXPECT_EQ(Played(), pushed);
  EXPECT_TRUE(Eventually([&] { return m_source->returned == m_source->pushed; }));
}

TEST_F(WaveOutAudioSinkTest, APauseBeforeTheFirstSamplesOpensTheDevicePaused) {
  m_sink.Pause();
  Start();
  m_source->PushMarker(0);
  PushBlocks(2);
  ASSERT_TRUE(QueuedOnDevice(2));
  EXPECT_TRUE(vesk_host::WaveOutPaused());
  vesk_host::AdvanceClock(kSecond);
  EXPECT_EQ(m_sink.GetMediaTime(), 0);
  EXPECT_TRUE(Played().empty());

  m_sink.Resume();
  EXPECT_FALSE(vesk_host::WaveOutPaused());
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(m_sink.GetMediaTime(), 100 * kMs);
}

TEST_F(WaveOutAudioSinkTest, PausesNestAndTheLastResumeRestartsTheDevice) {
  Start();
  m_source->PushMarker(0);
  PushBlocks(3);
  ASSERT_TRUE(QueuedOnDevice(3));
  m_sink.Pause();
  m_sink.Pause();
  m_sink.Resume();
  EXPECT_TRUE(vesk_host::WaveOutPaused());
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(m_sink.GetMediaTime(), 0);
  m_sink.Resume();
  EXPECT_FALSE(vesk_host::WaveOutPaused());
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(m_sink.GetMediaTime(), 100 * kMs);
}

TEST_F(WaveOutAudioSinkTest, AStartMarkerDropsTheAudioBeforeItAndRebasesTheClock) {
  Start();
  m_source->PushMarker(0);
  std::vector<int16_t> before = PushBlocks(5);
  ASSERT_TRUE(QueuedOnDevice(5));
  vesk_host::AdvanceClock(50 * kMs);  // 2 205 samples of the first block
  m_source->PushMarker(10 * kSecond);
  ASSERT_TRUE(Eventually([&] { return m_sink.GetMediaTime() == 10 * kSecond; }));
  EXPECT_TRUE(Eventually([&] { return m_source->returned == m_source->pushed; }));  // all dropped
  std::vector<int16_t> after = PushBlocks(1);
  ASSERT_TRUE(QueuedOnDevice(1));
  EXPECT_EQ(m_sink.GetMediaTime(), 10 * kSecond);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(m_sink.GetMediaTime(), 10 * kSecond + 100 * kMs);

  std::vector<int16_t> expected(before.begin(), before.begin() + 2205);
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(Played(), expected);
  EXPECT_EQ(vesk_host::WaveOutOpenCount(), 2u);
}

TEST_F(WaveOutAudioSinkTest, TenQueuedBlocksHoldTheFeedThreadBack) {
  Start();
  m_source->PushMarker(0);
  PushBlocks(12);
  ASSERT_TRUE(Eventually(
      [&] { return vesk_host::WaveOutQueuedBlocks() == 10 && m_source->queue()->Size() == 1; }));
  test::SettleBriefly();
  EXPECT_EQ(vesk_host::WaveOutQueuedBlocks(), 10u);
  EXPECT_EQ(m_source->queue()->Size(), 1u);  // the eleventh waits in the thread's hands
  vesk_host::AdvanceClock(100 * kMs);        // one block finishes
  EXPECT_TRUE(Eventually(
      [&] { return vesk_host::WaveOutQueuedBlocks() == 10 && m_source->queue()->Size() == 0; }));
}

TEST_F(WaveOutAudioSinkTest, PlaysAgainAfterStop) {
  Start();
  m_source->PushMarker(0);
  PushBlocks(1);
  m_source->Finish();
  ASSERT_TRUE(QueuedOnDevice(1));
  vesk_host::AdvanceClock(100 * kMs);
  ASSERT_TRUE(Eventually([&] { return m_sink.IsPlaybackFinished(); }));
  m_sink.Stop();
  EXPECT_FALSE(m_sink.IsPlaybackFinished());

  test::PcmSource second(2, 48000);
  m_sink.Start(&second.metadata, second.queue());
  second.PushMarker(2 * kSecond);
  second.PushSamples(4800);
  second.Finish();
  ASSERT_TRUE(QueuedOnDevice(1));
  EXPECT_EQ(vesk_host::WaveOutFormat()->channels, 2u);
  EXPECT_EQ(vesk_host::WaveOutFormat()->rate, 48000u);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_TRUE(Eventually([&] { return m_sink.IsPlaybackFinished(); }));
  EXPECT_EQ(m_sink.GetMediaTime(), 2 * kSecond + 100 * kMs);
  m_sink.Stop();
}

TEST_F(WaveOutAudioSinkTest, AStartAfterTheAudioEndedPlaysTheNextRun) {
  Start();
  m_source->PushMarker(0);
  PushBlocks(1);
  m_source->Finish();
  ASSERT_TRUE(QueuedOnDevice(1));
  vesk_host::AdvanceClock(100 * kMs);
  ASSERT_TRUE(Eventually([&] { return m_sink.IsPlaybackFinished(); }));

  // A seek: the decoder reopens its queue and starts over with a marker.
  m_source->queue()->Flush();
  m_source->PushMarker(7 * kSecond);
  PushBlocks(1);
  Start();
  EXPECT_FALSE(m_sink.IsPlaybackFinished());
  ASSERT_TRUE(QueuedOnDevice(1));
  vesk_host::AdvanceClock(50 * kMs);
  EXPECT_EQ(m_sink.GetMediaTime(), 7 * kSecond + 50 * kMs);
  EXPECT_EQ(vesk_host::WaveOutOpenCount(), 2u);
}

// A seek while the device is paused and full: the feed thread, waiting for a
// free block, still takes the new marker, so no audio from before the seek is
// heard and the clock reads the new start before the device restarts.
TEST_F(WaveOutAudioSinkTest, ASeekWhilePausedAndFullDropsTheOldAudioAtOnce) {
  Start();
  m_source->PushMarker(0);
  PushBlocks(12);  // ten on the device, one held by the feed thread, one queued
  ASSERT_TRUE(QueuedOnDevice(10));
  vesk_host::AdvanceClock(50 * kMs);
  m_sink.Pause();
  EXPECT_EQ(m_sink.GetMediaTime(), 50 * kMs);

  m_source->queue()->Flush();
  m_source->PushMarker(7 * kSecond);
  std::vector<int16_t> after = PushBlocks(1);
  Start();
  ASSERT_TRUE(Eventually([&] { return m_sink.GetMediaTime() == 7 * kSecond; }));
  ASSERT_TRUE(QueuedOnDevice(1));
  EXPECT_TRUE(vesk_host::WaveOutPaused());
  uint64_t playedBefore = vesk_host::WaveOutPlayedByteCount();

  m_sink.Resume();
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(m_sink.GetMediaTime(), 7 * kSecond + 100 * kMs);
  std::vector<int16_t> played = Played();
  std::vector<int16_t> heard(played.begin() + playedBefore / 2, played.end());
  EXPECT_EQ(heard, after);
}

// Right after a seek the clock reads the new start, whether or not the feed
// thread has taken the marker yet: the test holds the queue's lock while it
// pushes the marker, restarts the sink and reads the clock, so the feed thread
// cannot take the marker meanwhile. The clock from before the seek would let
// the controller drop the pictures after the target.
class SeekClockTest : public WaveOutAudioSinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SeekClockTest, ReadsTheNewStartAtOnce) {
  const bool audioEnded = GetParam();
  Start();
  m_source->PushMarker(0);
  if (audioEnded) {  // the feed thread has ended
    PushBlocks(1);
    m_source->Finish();
    ASSERT_TRUE(QueuedOnDevice(1));
    vesk_host::AdvanceClock(100 * kMs);
    ASSERT_TRUE(Eventually([&] { return m_sink.IsPlaybackFinished(); }));
  } else {  // the feed thread waits for a free block
    PushBlocks(12);
    ASSERT_TRUE(QueuedOnDevice(10));
    vesk_host::AdvanceClock(50 * kMs);
  }
  m_sink.Pause();
  m_source->queue()->Flush();
  int64_t atOnce = -1;
  m_source->queue()->WithFront([&](PcmFrame*) {
    m_source->PushMarker(7 * kSecond);
    Start();
    atOnce = m_sink.GetMediaTime();
  });
  EXPECT_EQ(atOnce, 7 * kSecond);
  PushBlocks(1);
  ASSERT_TRUE(QueuedOnDevice(1));
  EXPECT_EQ(m_sink.GetMediaTime(), 7 * kSecond);
  m_sink.Resume();
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(m_sink.GetMediaTime(), 7 * kSecond + 100 * kMs);
}

// The device's counter may start anywhere, here up to one sample before its
// wrap: the clock counts the samples played since the device opened, across
// the wrap, and a seek's new device counts from its own start.
class CounterStartTest : public WaveOutAudioSinkTest,
                         public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CounterStartTest, TheClockCountsFromTheOpenAcrossTheWrap) {
  vesk_host::SetWaveOutPositionBase(GetParam());
  Start();
  m_source->PushMarker(5 * kSecond);
  PushBlocks(10);
  ASSERT_TRUE(QueuedOnDevice(10));
  EXPECT_EQ(m_sink.GetMediaTime(), 5 * kSecond);
  for (int step = 1; step <= 5; ++step) {
    vesk_host::AdvanceClock(100 * kMs);
    EXPECT_EQ(m_sink.GetMediaTime(), 5 * kSecond + step * 100 * kMs) << step;
  }
  m_source->PushMarker(10 * kSecond);
  ASSERT_TRUE(Eventually([&] { return m_source->returned == m_source->pushed; }));
  PushBlocks(1);
  ASSERT_TRUE(QueuedOnDevice(1));
  vesk_host::AdvanceClock(50 * kMs);
  EXPECT_EQ(m_sink.GetMediaTime(), 10 * kSecond + 50 * kMs);
  m_source->Finish();
  vesk_host::AdvanceClock(50 * kMs);
  ASSERT_TRUE(Eventually([&] { return m_sink.IsPlaybackFinished(); }));
  EXPECT_EQ(m_sink.GetMediaTime(), 10 * kSecond + 100 * kMs);  // kept as the thread ends
}

INSTANTIATE_TEST_SUITE_P(Base, CounterStartTest, ::testing::Values(0u, 0u - 2205u, 0xFFFFFFFFu));

// Days of play run the 32-bit counter through several wraps (at 44.1 kHz one
// every 27 hours). Raising the device's base reads as that many samples
// played, so the test moves the counter on without playing them.
TEST_F(WaveOutAudioSinkTest, TheClockStaysExactAndMonotonicAcrossManyWraps) {
  Start();
  m_source->PushMarker(5 * kSecond);
  PushBlocks(3);
  ASSERT_TRUE(QueuedOnDevice(3));
  vesk_host::AdvanceClock(100 * kMs);
  int64_t last = m_sink.GetMediaTime();
  uint64_t skipped = 0;
  for (int i = 0; i < 10; ++i) {  // past the third wrap
    skipped += 1500000000;
    vesk_host::SetWaveOutPositionBase(static_cast<uint32_t>(skipped));
    const uint64_t samples = skipped + kBlock;
    const int64_t now = m_sink.GetMediaTime();
    EXPECT_EQ(now, 5 * kSecond + static_cast<int64_t>(samples * 1000000 / 44100 * 1000)) << i;
    EXPECT_GT(now, last);
    last = now;
  }
}

INSTANTIATE_TEST_SUITE_P(FeedThread, SeekClockTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "Ended" : "WaitingForABlock";
});

TEST_F(WaveOutAudioSinkTest, AFailedOpenEndsTheThreadUnfinishedWithTheClockAtTheMarker) {
  vesk_host::FailWaveOutOpens(1);
  Start();
  m_source->PushMarker(3 * kSecond);
  PushBlocks(1);
  ASSERT_TRUE(Eventually([&] { return m_source->returned == 2; }));
  test::SettleBriefly();
  EXPECT_FALSE(m_sink.IsPlaybackFinished());
  EXPECT_EQ(m_sink.GetMediaTime(), 3 * kSecond);
  EXPECT_EQ(vesk_host::WaveOutOpenCount(), 0u);

  PushBlocks(1);
  Start();  // the ended thread is replaced
  ASSERT_TRUE(QueuedOnDevice(1));
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(m_sink.GetMediaTime(), 3 * kSecond + 100 * kMs);
}

// A device that takes no more than two channels is opened for stereo and
// gets every block downmixed (centre and surrounds at -3 dB to their side);
// the clock counts sample frames as before. One that takes six gets the six.
TEST_F(WaveOutAudioSinkTest, ADeviceOfTwoChannelsGetsTheStereoDownmix) {
  const std::vector<int16_t> frame = {1000,  -1000, 20000,
                                      30000, 4000,  -4000};  // FL FR FC LFE BL BR
  for (uint32_t most : {2u, 6u}) {
    m_sink.Stop();
    vesk_host::ResetWaveOut();
    vesk_host::LimitWaveOutChannels(most);
    m_source = std::make_unique<test::PcmSource>(6, 44100);
    Start();
    m_source->PushMarker(0);
    std::vector<int16_t> values;
    for (uint32_t i = 0; i < kBlock; ++i) values.insert(values.end(), frame.begin(), frame.end());
    m_source->PushSamples(kBlock, values);
    m_source->Finish();
    ASSERT_TRUE(QueuedOnDevice(1)) << most;
    EXPECT_EQ(vesk_host::WaveOutFormat()->channels, most);
    vesk_host::AdvanceClock(100 * kMs);
    ASSERT_TRUE(Eventually([&] { return m_sink.IsPlaybackFinished(); })) << most;
    EXPECT_EQ(m_sink.GetMediaTime(), 100 * kMs) << most;
    std::vector<int16_t> played = Played();
    ASSERT_EQ(played.size(), size_t{kBlock} * most) << most;
    // L = 1000 + (20000 + 4000) * 23170 / 32768, R = -1000 + (20000 - 4000) * ...,
    // rounded; the LFE is dropped.
    const std::vector<int16_t> stereo = {17970, 10313};
    const std::vector<int16_t>& expected = most == 2 ? stereo : frame;
    for (uint32_t j = 0; j < kBlock; ++j) {
      ASSERT_EQ(std::vector<int16_t>(played.begin() + j * most, played.begin() + (j + 1) * most),
                expected)
          << most << " channels, frame " << j;
    }
  }
}

// The volume scales a block in place as it is handed over: the blocks queued
// before a change keep theirs, full volume leaves the samples as decoded, and
// NaN is silence.
TEST_F(WaveOutAudioSinkTest, TheVolumeScalesTheBlocksHandedOverAfterItChanges) {
  Start();
  m_source->PushMarker(0);
  std::vector<int16_t> expected = m_source->PushSamples(kBlock);
  ASSERT_TRUE(QueuedOnDevice(1));
  m_sink.volume = 0.5f;
  for (int16_t s : m_source->PushSamples(kBlock)) {
    expected.push_back(static_cast<int16_t>((s * 16384 + 16384) >> 15));
  }
  ASSERT_TRUE(QueuedOnDevice(2));
  m_sink.volume = std::nanf("");
  m_source->PushSamples(kBlock);
  expected.insert(expected.end(), kBlock, 0);
  ASSERT_TRUE(QueuedOnDevice(3));
  m_sink.volume = 1.0f;
  m_source->Finish();
  vesk_host::AdvanceClock(300 * kMs);
  ASSERT_TRUE(Eventually([&] { return m_sink.IsPlaybackFinished(); }));
  EXPECT_EQ(Played(), expected);
}

// The device takes 1 to 384 000 Hz and 1 to 8 channels; a stream outside
// that is reported as a failure, which a new feed thread clears.
TEST_F(WaveOutAudioSinkTest, AFormatTheDeviceRefusesIsAFailureUntilTheSinkStartsAgain) {
  for (int32_t rate : {500000, 0}) {
    m_source = std::make_unique<test::PcmSource>(1, rate);
    Start();
    m_source->PushMarker(kSecond);
    PushBlocks(1);
    ASSERT_TRUE(Eventually([&] { return m_sink.HasFailed(); })) << rate;
    EXPECT_FALSE(m_sink.IsPlaybackFinished());
    EXPECT_EQ(m_sink.GetMediaTime(), kSecond);
    EXPECT_EQ(vesk_host::WaveOutOpenCount(), 0u);
    m_sink.Stop();
    EXPECT_FALSE(m_sink.HasFailed());
  }
  m_source = std::make_unique<test::PcmSource>(1, 44100);
  Start();
  PushBlocks(1);
  ASSERT_TRUE(QueuedOnDevice(1));
  EXPECT_FALSE(m_sink.HasFailed());
}

TEST_F(WaveOutAudioSinkTest, ABlockTheDeviceCannotPrepareIsSkipped) {
  vesk_host::FailWaveOutPrepares(1);
  Start();
  m_source->PushMarker(0);
  PushBlocks(1);
  std::vector<int16_t> second = PushBlocks(1);
  m_source->Finish();
  ASSERT_TRUE(Eventually([&] { return m_source->returned == 2; }));  // marker and skipped block
  ASSERT_TRUE(QueuedOnDevice(1));
  vesk_host::AdvanceClock(100 * kMs);
  ASSERT_TRUE(Eventually([&] { return m_sink.IsPlaybackFinished(); }));
  EXPECT_EQ(Played(), second);
}

TEST_F(WaveOutAudioSinkTest, StopFromAnotherThreadEndsABlockedFeedThreadAndReturnsItsFrames) {
  Start();
  m_source->PushMarker(0);
  PushBlocks(12);
  ASSERT_TRUE(QueuedOnDevice(10));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    m_sink.Stop();
    stopped = true;
  });
  while (!stopped) {  // the main thread goes on using the sink meanwhile
    m_sink.Pause();
    m_sink.GetMediaTime();
    m_sink.Resume();
  }
  stopper.join();
  EXPECT_EQ(vesk_host::WaveOutOpenHandles(), 0u);
  EXPECT_EQ(m_source->returned + static_cast<int>(m_source->queue()->Size()), m_source->pushed);
}

TEST_F(WaveOutAudioSinkTest, DestroyingAPlayingSinkStopsItAndReturnsItsFrames) {
  auto sink = std::make_unique<test::FakeRoot<WaveOutAudioSink, test::IgnoreReferences>>();
  sink->Start(&m_source->metadata, m_source->queue());
  m_source->PushMarker(0);
  PushBlocks(12);
  ASSERT_TRUE(QueuedOnDevice(10));
  sink.reset();
  EXPECT_EQ(vesk_host::WaveOutOpenHandles(), 0u);
  EXPECT_EQ(m_source->returned + static_cast<int>(m_source->queue()->Size()), m_source->pushed);
}

}  // namespace

// The virtual wave-output device behind platform/WaveOut.h, on the manual clock.
#include "audio/WaveOutDevice.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "TestSupport.h"
#include "WaveOut.h"
#include "WaveOutTestSupport.h"

namespace {

using test::Pcm16Format;

constexpr uint64_t kMs = 1000000;

class WaveOutDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk_host::SetManualClock(true);
    vesk_host::ResetWaveOut();
    vesk_host::SetWaveOutPositionBase(0);
  }
  void TearDown() override {
    vesk_host::SetWaveOutPositionBase(0);
    if (m_device != nullptr) {
      waveOutReset(m_device);
      for (WAVEHDR& header : m_headers) waveOutUnprepareHeader(m_device, &header, sizeof(WAVEHDR));
      EXPECT_EQ(waveOutClose(m_device), MMSYSERR_NOERROR);
    }
  }

  // Mono at 1000 Hz: one sample per millisecond.
  void Open(uint16_t channels = 1, uint32_t rate = 1000) {
    WAVEFORMATEX format = Pcm16Format(channels, rate);
    ASSERT_EQ(waveOutOpen(&m_device, WAVE_MAPPER, &format, 0, 0, 0), MMSYSERR_NOERROR);
  }

  // Queues block `index` of `samples` values counting from index * 1000.
  void Write(size_t index, uint32_t samples) {
    m_data[index].resize(samples);
    for (uint32_t i = 0; i < samples; ++i)
      m_data[index][i] = static_cast<int16_t>(index * 1000 + i);
    WAVEHDR& header = m_headers[index];
    std::memset(&header, 0, sizeof(header));
    header.lpData = reinterpret_cast<char*>(m_data[index].data());
    header.dwBufferLength = samples * 2;
    ASSERT_EQ(waveOutPrepareHeader(m_device, &header, sizeof(header)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(m_device, &header, sizeof(header)), MMSYSERR_NOERROR);
  }

  uint32_t Position(uint32_t type = TIME_SAMPLES) {
    MMTIME time;
    time.wType = type;
    EXPECT_EQ(waveOutGetPosition(m_device, &time, sizeof(time)), MMSYSERR_NOERROR);
    // The same member is read for every type, so a position asked for in bytes also comes back
    // through u.sample.
    return time.u.sample;
  }

  // Reads only the header's flags and makes no call on the device, so a block seen done here was
  // not finished by the asking.
  bool Done(size_t index) { return (WaveHeaderFlags(m_headers[index]) & WHDR_DONE) != 0; }

  HWAVEOUT m_device = nullptr;
  WAVEHDR m_headers[4] = {};
  std::vector<int16_t> m_data[4];
};

TEST_F(WaveOutDeviceTest, PlaysBlocksInOrderAtTheFormatRateAndReportsThemDone) {
  Open();
  Write(0, 100);
  Write(1, 100);
  EXPECT_EQ(Position(), 0u);
  vesk_host::AdvanceClock(150 * kMs);
  // 150 ms are 150 samples: all of block 0 and the first 50 of block 1.
  EXPECT_EQ(Position(), 150u);
  EXPECT_TRUE(Done(0));
  EXPECT_FALSE(Done(1));
  // A block still in the queue cannot be unprepared, while the finished one can and loses its
  // prepared flag.
  EXPECT_EQ(waveOutUnprepareHeader(m_device, &m_headers[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(m_device, &m_headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveHeaderFlags(m_headers[0]) & WHDR_PREPARED, 0u);

  // The record should hold the 100 samples of block 0 followed by 50 of block 1, which is 300
  // bytes.
  std::vector<int16_t> expected(m_data[0]);
  expected.insert(expected.end(), m_data[1].begin(), m_data[1].begin() + 50);
  std::vector<uint8_t> played = vesk_host::WaveOutPlayed();
  ASSERT_EQ(played.size(), expected.size() * 2);
  EXPECT_EQ(std::memcmp(played.data(), expected.data(), played.size()), 0);
}

TEST_F(WaveOutDeviceTest, AnIdleDeviceStandsStillAndPlaysNewBlocksFromTheirWrite) {
  Open();
  Write(0, 100);
  vesk_host::AdvanceClock(1000 * kMs);  // 900 ms with nothing to play
  EXPECT_EQ(Position(), 100u);
  Write(1, 100);
  vesk_host::AdvanceClock(40 * kMs);
  // The second block starts at its write: 100 + 40. If the 900 idle ms counted, it would already
  // have been played whole.
  EXPECT_EQ(Position(), 140u);
}

TEST_F(WaveOutDeviceTest, PartsOfASampleAddUpAcrossCalls) {
  Open();
  Write(0, 100);
  for (int i = 0; i < 5; ++i) {
    // Five steps of 0.4 make 2 samples. Rounding down at each call and dropping the rest would
    // leave the position at 0.
    vesk_host::AdvanceClock(kMs * 4 / 10);  // 0.4 samples each
    Position();
  }
  EXPECT_EQ(Position(), 2u);
}

TEST_F(WaveOutDeviceTest, PauseHoldsThePositionUntilRestart) {
  Open();
  Write(0, 100);
  vesk_host::AdvanceClock(10 * kMs);
  ASSERT_EQ(waveOutPause(m_device), MMSYSERR_NOERROR);
  EXPECT_TRUE(vesk_host::WaveOutPaused());
  // The 500 ms must not be made up for after the restart: 10 + 20 gives 30.
  vesk_host::AdvanceClock(500 * kMs);
  EXPECT_EQ(Position(), 10u);
  ASSERT_EQ(waveOutRestart(m_device), MMSYSERR_NOERROR);
  EXPECT_FALSE(vesk_host::WaveOutPaused());
  vesk_host::AdvanceClock(20 * kMs);
  EXPECT_EQ(Position(), 30u);
}

TEST_F(WaveOutDeviceTest, ResetMarksEveryBlockDoneAndReturnsThePositionToZero) {
  Open();
  Write(0, 100);
  Write(1, 100);
  vesk_host::AdvanceClock(30 * kMs);
  // Refused while blocks are queued, and the device stays usable for the reset that follows.
  EXPECT_EQ(waveOutClose(m_device), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveOutReset(m_device), MMSYSERR_NOERROR);
  EXPECT_TRUE(Done(0));
  EXPECT_TRUE(Done(1));
  EXPECT_EQ(Position(), 0u);
  EXPECT_EQ(vesk_host::WaveOutQueuedBlocks(), 0u);
  // The position is back at 0, but the record still holds the 30 samples that were played, 2 bytes
  // each.
  EXPECT_EQ(vesk_host::WaveOutPlayed().size(), 30u * 2);
}

TEST_F(WaveOutDeviceTest, TheDeviceThreadFinishesBlocksWithoutBeingCalled) {
  Open();
  Write(0, 10);
  vesk_host::AdvanceClock(10 * kMs);
  // Only the header is polled, with no call on the device, so the device's own thread has to
  // finish the block.
  EXPECT_TRUE(test::Eventually([&] { return Done(0); }));
}

// What the device told its owner through CALLBACK_FUNCTION.
struct Notices {
  // Atomic, because the device thread raises the counts while the test reads them.
  std::atomic<int> done{0};
  std::atomic<int> other{0};
  static void Proc(HWAVEOUT, uint32_t message, uintptr_t instance, uintptr_t, uintptr_t) {
    // The instance value given at the open comes back unchanged and carries the address of the
    // Notices object.
    auto* notices = reinterpret_cast<Notices*>(instance);
    ++(message == WOM_DONE ? notices->done : notices->other);
  }
};

TEST_F(WaveOutDeviceTest, AnOwnerOpenedWithACallbackIsToldOfFinishedBlocks) {
  Notices notices;
  WAVEFORMATEX format = Pcm16Format(1, 1000);
  const uintptr_t proc = reinterpret_cast<uintptr_t>(&Notices::Proc);
  ASSERT_EQ(waveOutOpen(&m_device, WAVE_MAPPER, &format, proc,
                        reinterpret_cast<uintptr_t>(&notices), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  Write(0, 10);
  Write(1, 10);
  // Gives the device thread time to send a wrong early notice; without the wait the zero below
  // would prove little.
  test::SettleBriefly();
  EXPECT_EQ(notices.done.load(), 0) << "told before any block finished";
  vesk_host::AdvanceClock(10 * kMs);  // the device thread finishes block 0 by itself
  EXPECT_TRUE(test::Eventually([&] { return notices.done.load() >= 1; }));
  EXPECT_TRUE(Done(0));
  EXPECT_FALSE(Done(1));
  // Taken before the reset, so that exactly one more notice, the one for block 1, can be expected.
  const int told = notices.done.load();
  waveOutReset(m_device);  // block 1 is done too
  // Checked without waiting: the notice has arrived by the time waveOutReset returns.
  EXPECT_EQ(notices.done.load(), told + 1);
  // No other kind of message came during the open, the playing or the reset.
  EXPECT_EQ(notices.other.load(), 0);
}

// On the real clock the device thread sleeps until the block is due and
// then marks it done, with nobody calling.
TEST_F(WaveOutDeviceTest, OnTheRealClockBlocksFinishWithoutBeingCalled) {
  // Switched before the open, so the block is timed by the real clock from its write on.
  vesk_host::SetManualClock(false);
  Open();
  Write(0, 20);  // 20 ms
  EXPECT_TRUE(test::Eventually([&] { return Done(0); }));
  vesk_host::SetManualClock(true);
}

TEST_F(WaveOutDeviceTest, NotificationFlagsAreChecked) {
  WAVEFORMATEX format = Pcm16Format(1, 1000);
  const uintptr_t proc = reinterpret_cast<uintptr_t>(&Notices::Proc);
  HWAVEOUT device = nullptr;
  EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, proc, 0, CALLBACK_NULL), MMSYSERR_INVALFLAG);
  EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_FUNCTION),
            MMSYSERR_INVALFLAG);
  EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, proc, 0, 0x00050000u), MMSYSERR_INVALFLAG);
  EXPECT_EQ(device, nullptr);
}

TEST_F(WaveOutDeviceTest, PositionInBytesCountsWholeSamplesOfEveryChannel) {
  Open(2, 1000);
  Write(0, 200);  // 100 stereo samples
  vesk_host::AdvanceClock(30 * kMs);
  // 30 frames of 2 channels with 2 bytes each: 30 * 2 * 2 = 120.
  EXPECT_EQ(Position(TIME_BYTES), 120u);
  MMTIME time;
  time.wType = TIME_MS;
  ASSERT_EQ(waveOutGetPosition(m_device, &time, sizeof(time)), MMSYSERR_NOERROR);
  // Milliseconds are not offered. The device answers in samples and changes wType to say so, so a
  // caller has to look at wType before using the number.
  EXPECT_EQ(time.wType, TIME_SAMPLES);
  EXPECT_EQ(time.u.sample, 30u);
  // A structure even one byte too small is refused.
  EXPECT_EQ(waveOutGetPosition(m_device, &time, sizeof(time) - 1), MMSYSERR_INVALPARAM);
}

TEST_F(WaveOutDeviceTest, ThePositionBaseStartsTheCounterJustBeforeItsWrap) {
  vesk_host::SetWaveOutPositionBase(0xFFFFFFF0u);
  Open(2, 1000);
  EXPECT_EQ(Position(), 0xFFFFFFF0u);
  Write(0, 200);  // 100 stereo samples
  vesk_host::AdvanceClock(30 * kMs);
  EXPECT_EQ(Position(), 14u);
  EXPECT_EQ(vesk_host::WaveOutPosition(), 14u);  // 2^32 - 16 + 30, wrapped
  EXPECT_EQ(Position(TIME_BYTES), 56u);          // four bytes a sample, wrapped the same way
  vesk_host::ResetWaveOut();                     // the record's reset leaves the base
  EXPECT_EQ(vesk_host::WaveOutPositionBase(), 0xFFFFFFF0u);
  vesk_host::SetWaveOutPositionBase(0xFFFFFFF0u + 1000);  // an open handle reads it at once
  EXPECT_EQ(Position(), 1014u);
  ASSERT_EQ(waveOutReset(m_device), MMSYSERR_NOERROR);
  EXPECT_EQ(Position(), 0xFFFFFFF0u + 1000);  // the counter's zero is the base
}

TEST_F(WaveOutDeviceTest, ReadOutsDescribeTheOpenDevice) {
  EXPECT_FALSE(vesk_host::WaveOutFormat().has_value());
  Open(2, 44100);
  ASSERT_TRUE(vesk_host::WaveOutFormat().has_value());
  EXPECT_EQ(vesk_host::WaveOutFormat()->channels, 2u);
  EXPECT_EQ(vesk_host::WaveOutFormat()->rate, 44100u);
  EXPECT_EQ(vesk_host::WaveOutOpenCount(), 1u);
  EXPECT_EQ(vesk_host::WaveOutOpenHandles(), 1u);
  ASSERT_EQ(waveOutClose(m_device), MMSYSERR_NOERROR);
  // Cleared so that TearDown does not close the handle a second time.
  m_device = nullptr;
  EXPECT_FALSE(vesk_host::WaveOutFormat().has_value());
  EXPECT_EQ(vesk_host::WaveOutOpenHandles(), 0u);
}

// One way of spoiling a valid format. The name labels the test, and PrintTo makes a failure show
// it instead of raw bytes.
struct BadFormat {
  const char* name;
  void (*spoil)(WAVEFORMATEX&);
  friend void PrintTo(const BadFormat& format, std::ostream* out) { *out << format.name; }
};

class WaveOutBadFormatTest : public ::testing::TestWithParam<BadFormat> {};

TEST_P(WaveOutBadFormatTest, IsRefusedWithoutOpening) {
  // Starts from a valid 16-bit stereo format, so the refusal comes from the spoiled field alone.
  WAVEFORMATEX format = Pcm16Format(2, 44100);
  GetParam().spoil(format);
  HWAVEOUT device = nullptr;
  EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, 0), WAVERR_BADFORMAT);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(vesk_host::WaveOutOpenHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WaveOutBadFormatTest,
    ::testing::Values(BadFormat{"NotPcm", [](WAVEFORMATEX& f) { f.wFormatTag = 3; }},
                      BadFormat{"EightBit", [](WAVEFORMATEX& f) { f.wBitsPerSample = 8; }},
                      BadFormat{"NoChannels", [](WAVEFORMATEX& f) { f.nChannels = 0; }},
                      BadFormat{"RateZero",
                                [](WAVEFORMATEX& f) {
                                  f.nSamplesPerSec = 0;
                                  // The byte rate goes to zero with the sample rate so the two
                                  // still agree, leaving the rate itself as the reason for
                                  // refusal.
                                  f.nAvgBytesPerSec = 0;
                                }},
                      BadFormat{"WrongBlockAlign", [](WAVEFORMATEX& f) { f.nBlockAlign = 2; }}),
    [](const ::testing::TestParamInfo<BadFormat>& info) { return info.param.name; });

TEST_F(WaveOutDeviceTest, CallsOutOfOrderFailWithTheirResults) {
  Open();
  WAVEHDR header;
  std::memset(&header, 0, sizeof(header));
  int16_t samples[4] = {};
  header.lpData = reinterpret_cast<char*>(samples);
  header.dwBufferLength = sizeof(samples);
  // A block has to be prepared before it is written, and this one is not yet.
  EXPECT_EQ(waveOutWrite(m_device, &header, sizeof(header)), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutPrepareHeader(nullptr, &header, sizeof(header)), MMSYSERR_INVALHANDLE);
  // The address of a header stands for a handle that is not null but belongs to no device.
  EXPECT_EQ(waveOutPause(reinterpret_cast<HWAVEOUT>(&header)), MMSYSERR_INVALHANDLE);
  ASSERT_EQ(waveOutPrepareHeader(m_device, &header, sizeof(header)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(m_device, &header, sizeof(header)), MMSYSERR_NOERROR);
  // The same header cannot be queued twice while its first write is still pending.
  EXPECT_EQ(waveOutWrite(m_device, &header, sizeof(header)), WAVERR_STILLPLAYING);
  // The four samples need 4 ms, so the block is finished by now. It has to be unprepared here,
  // since TearDown covers only the fixture's own headers.
  vesk_host::AdvanceClock(10 * kMs);
  EXPECT_EQ(waveOutUnprepareHeader(m_device, &header, sizeof(header)), MMSYSERR_NOERROR);
}

TEST_F(WaveOutDeviceTest, InjectedFailuresHitOnlyTheCallsCounted) {
  // Exactly one open fails; the ordinary Open below then has to succeed, which shows that the
  // count is used up.
  vesk_host::FailWaveOutOpens(1);
  WAVEFORMATEX format = Pcm16Format(1, 1000);
  HWAVEOUT device = nullptr;
  EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, 0), MMSYSERR_NOMEM);
  EXPECT_EQ(device, nullptr);
  Open();
  vesk_host::FailWaveOutPrepares(1);
  // Uses a fixture header, so TearDown unprepares it after the second, successful call.
  WAVEHDR& header = m_headers[0];
  std::memset(&header, 0, sizeof(header));
  EXPECT_EQ(waveOutPrepareHeader(m_device, &header, sizeof(header)), MMSYSERR_NOMEM);
  EXPECT_EQ(waveOutPrepareHeader(m_device, &header, sizeof(header)), MMSYSERR_NOERROR);
}

}  // namespace

// The wave-output device's ALSA backend: the host's choice and its line, and
// a device that keeps its own timing and record while it forwards what it
// plays to ALSA's file plugin, one update behind, with pause and reset.
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "AlsaTestSupport.h"
#include "TestSupport.h"
#include "WaveOut.h"
#include "WaveOutTestSupport.h"
#include "audio/WaveOutDevice.h"

namespace {

using test::Concat;
using test::CountingPcm;
using test::Slice;
using vesk_host::WaveOutBackend;

// Nanoseconds per millisecond, the unit in which the engine clock is advanced.
constexpr uint64_t kMs = 1000000;

AlsaDeviceSpec MissingDevice() {
  return AlsaDeviceSpec{"vp_no_such_device", "pcm.other { type null }"};
}

// wanted, whether the ALSA device exists, the backend chosen, ok, the line.
using Choice = std::tuple<WaveOutBackend, bool, WaveOutBackend, bool, std::string>;
class WaveOutBackendChoiceTest : public ::testing::TestWithParam<Choice> {};

TEST_P(WaveOutBackendChoiceTest, ChoosesAndSaysWhich) {
  auto [wanted, exists, backend, ok, line] = GetParam();
  test::AlsaFileDevice device;
  vesk_host::WaveOutBackendChoice choice =
      vesk_host::ChooseWaveOutBackend(wanted, exists ? device.DeviceSpec() : MissingDevice());
  EXPECT_EQ(choice.backend, backend);
  EXPECT_EQ(choice.ok, ok);
  // Only the beginning is compared, because the rest of a fall-back line is ALSA's own error text.
  EXPECT_EQ(choice.line.substr(0, line.size()), line);
  // Only a failed open may add to the expected text, and then the line has to name the call that
  // failed.
  if (choice.line.size() > line.size()) {
    EXPECT_NE(choice.line.find("snd_pcm_open: "), std::string::npos) << choice.line;
  }
  EXPECT_EQ(vesk_host::WaveOutBackendLine(), choice.line);
}

const char kFellBack[] =
    "wave output: virtual device (ALSA device \"vp_no_such_device\" did not open: ";
// The last two rows differ only in ok: without the device both end on the virtual one, but this is
// a success for kAuto and a failure for kAlsa, which was asked for by name.
INSTANTIATE_TEST_SUITE_P(
    Backends, WaveOutBackendChoiceTest,
    ::testing::Values(
        Choice{WaveOutBackend::kVirtual, true, WaveOutBackend::kVirtual, true,
               "wave output: virtual device"},
        Choice{WaveOutBackend::kAlsa, true, WaveOutBackend::kAlsa, true,
               "wave output: ALSA device \"vp_test_out\""},
        Choice{WaveOutBackend::kAuto, true, WaveOutBackend::kAlsa, true,
               "wave output: ALSA device \"vp_test_out\""},
        Choice{WaveOutBackend::kAuto, false, WaveOutBackend::kVirtual, true, kFellBack},
        Choice{WaveOutBackend::kAlsa, false, WaveOutBackend::kVirtual, false, kFellBack}));

TEST(WaveOutBackendLineTest, IsTheVirtualDeviceBeforeAnyChoice) {
  // Holds only in a process where no backend has been chosen yet.
  EXPECT_EQ(vesk_host::WaveOutBackendLine(), "wave output: virtual device");
}

// Mono at 1000 Hz (one sample per millisecond) on the manual clock.
class WaveOutAlsaBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk_host::SetManualClock(true);
    vesk_host::ResetWaveOut();
  }
  void TearDown() override {
    // Tests that closed the device themselves left the handle null, so it is not closed twice.
    if (m_device != nullptr) Close();
  }

  void OpenOnAlsa() {
    // The choice has to come before the open, because waveOutOpen has no argument for the backend.
    ASSERT_TRUE(vesk_host::ChooseWaveOutBackend(WaveOutBackend::kAlsa, m_file.DeviceSpec()).ok);
    Open(1, 1000);
  }
  void Open(uint16_t channels, uint32_t rate) {
    WAVEFORMATEX format = test::Pcm16Format(channels, rate);
    ASSERT_EQ(waveOutOpen(&m_device, WAVE_MAPPER, &format, 0, 0, 0), MMSYSERR_NOERROR);
  }
  void Write(size_t index, std::vector<uint8_t> pcm) {
    // The device plays from this memory, so the samples are kept in the fixture until the block is
    // done. Using an index again while its block is queued would pull the data away.
    m_data[index] = std::move(pcm);
    WAVEHDR& header = m_headers[index];
    // Clears flags left from an earlier use, so the header starts out unprepared.
    std::memset(&header, 0, sizeof(header));
    header.lpData = reinterpret_cast<char*>(m_data[index].data());
    header.dwBufferLength = static_cast<uint32_t>(m_data[index].size());
    ASSERT_EQ(waveOutPrepareHeader(m_device, &header, sizeof(header)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(m_device, &header, sizeof(header)), MMSYSERR_NOERROR);
  }
  uint32_t Position() {
    MMTIME time;
    time.wType = TIME_SAMPLES;
    EXPECT_EQ(waveOutGetPosition(m_device, &time, sizeof(time)), MMSYSERR_NOERROR);
    return time.u.sample;
  }
  // Advances the clock and brings the device up to date, as its thread would.
  void Step(uint64_t ms) {
    vesk_host::AdvanceClock(ms * kMs);
    Position();
  }
  // Without an ALSA position this gives the largest value, which cannot pass for a real count such
  // as 0.
  uint64_t AlsaPosition() { return vesk_host::WaveOutAlsaPositionFrames().value_or(~0ull); }
  void Close() {
    // Reset marks queued blocks as done; while one is still playing, neither the unprepare nor the
    // close below would succeed.
    waveOutReset(m_device);
    for (WAVEHDR& header : m_headers) waveOutUnprepareHeader(m_device, &header, sizeof(WAVEHDR));
    EXPECT_EQ(waveOutClose(m_device), MMSYSERR_NOERROR);
    m_device = nullptr;
  }
  // Lets every queued block play, then closes.
  void PlayOutAndClose() {
    // One second is longer than any audio these tests leave queued, the longest block being 500
    // ms.
    vesk_host::AdvanceClock(1000 * kMs);
    ASSERT_EQ(vesk_host::WaveOutQueuedBlocks(), 0u);
    Close();
  }

  test::AlsaFileDevice m_file;
  HWAVEOUT m_device = nullptr;
  WAVEHDR m_headers[2] = {};
  std::vector<uint8_t> m_data[2];
};

TEST_F(WaveOutAlsaBackendTest, KeepsItsTimingAndForwardsWhatItPlaysOneUpdateBehind) {
  OpenOnAlsa();
  EXPECT_EQ(vesk_host::WaveOutAlsaHandles(), 1u);
  EXPECT_EQ(vesk_host::WaveOutAlsaError(), "");
  std::vector<uint8_t> pcm = CountingPcm(300, 1);
  Write(0, pcm);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(Position(), 100u);
  // The first update plays 100 samples but hands ALSA nothing yet; they follow with the next
  // update, when the device stands at 200.
  EXPECT_EQ(AlsaPosition(), 0u);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(Position(), 200u);
  EXPECT_EQ(AlsaPosition(), 100u);
  // 200 mono samples of 2 bytes are 400 bytes: the device's own record is not behind.
  EXPECT_EQ(vesk_host::WaveOutPlayed(), Slice(pcm, 0, 400));

  ASSERT_EQ(waveOutPause(m_device), MMSYSERR_NOERROR);
  // Both positions stay where they are during the pause, even though the position is read and the
  // clock moves on.
  vesk_host::AdvanceClock(500 * kMs);
  EXPECT_EQ(Position(), 200u);
  EXPECT_EQ(AlsaPosition(), 100u);
  ASSERT_EQ(waveOutRestart(m_device), MMSYSERR_NOERROR);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(Position(), 300u);
  EXPECT_EQ(AlsaPosition(), 200u);

  PlayOutAndClose();
  EXPECT_EQ(vesk_host::WaveOutAlsaHandles(), 0u);
  EXPECT_EQ(vesk_host::WaveOutPlayed(), pcm);
  // The samples that were one update behind have reached the file by the time the device is
  // closed, so nothing is missing at the end.
  EXPECT_EQ(m_file.Contents(), pcm);
}

TEST_F(WaveOutAlsaBackendTest, ResetDropsWhatAlsaHasNotYetBeenHanded) {
  OpenOnAlsa();
  std::vector<uint8_t> first = CountingPcm(500, 1);
  Write(0, first);
  // Two steps leave 200 samples played and 100 handed on; the reset has to drop the 100 in
  // between.
  Step(100);
  Step(100);
  EXPECT_EQ(Position(), 200u);
  EXPECT_EQ(AlsaPosition(), 100u);
  ASSERT_EQ(waveOutReset(m_device), MMSYSERR_NOERROR);
  EXPECT_EQ(AlsaPosition(), 0u);

  std::vector<uint8_t> second = CountingPcm(50, 1, 9000);
  Write(1, second);
  Step(100);
  Step(100);
  // The first step plays all 50 samples and the second hands them on. The count starts again from
  // the reset.
  EXPECT_EQ(AlsaPosition(), 50u);
  PlayOutAndClose();
  // The two records differ by the dropped part: the device keeps 400 bytes of the first block, the
  // file only the 200 that ALSA had received.
  EXPECT_EQ(vesk_host::WaveOutPlayed(), Concat(Slice(first, 0, 400), second));
  EXPECT_EQ(m_file.Contents(), Concat(Slice(first, 0, 200), second));
}

TEST_F(WaveOutAlsaBackendTest, WithoutAnAlsaDeviceTheAutomaticChoicePlaysOnTheVirtualDevice) {
  ASSERT_EQ(vesk_host::ChooseWaveOutBackend(WaveOutBackend::kAuto, MissingDevice()).backend,
            WaveOutBackend::kVirtual);
  Open(1, 1000);
  EXPECT_EQ(vesk_host::WaveOutAlsaHandles(), 0u);
  // No value at all, as opposed to position 0 on an open ALSA device.
  EXPECT_FALSE(vesk_host::WaveOutAlsaPositionFrames().has_value());
  std::vector<uint8_t> pcm = CountingPcm(100, 1);
  Write(0, pcm);
  Step(100);
  EXPECT_EQ(Position(), 100u);
  EXPECT_EQ(vesk_host::WaveOutPlayed(), pcm);
}

}  // namespace

// The ALSA output against ALSA's file plugin: the format it opens with, the
// exact PCM it writes, pause, reset and close, and its pacing by the clock.
#include "audio/AlsaOutput.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <tuple>

#include "AlsaTestSupport.h"

namespace {

using test::Concat;
using test::CountingPcm;
using test::Slice;

// Feeds the ALSA output with invented clock readings in nanoseconds, so that no test waits for
// real time, and compares the bytes that reach a file with the PCM handed in. Write queues sound,
// and Update hands ALSA as many frames as the time passed allows. Closing the output comes before
// reading the file, because closing still writes. With the fixture's default of 1000 Hz mono,
// milliseconds and frames are the same number.
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kStart = 5000 * kMs;  // any clock reading: the output counts from its open

// Puts the lowest byte first: 0x44 followed by 0xAC gives 0xAC44, which is 44100. A size above 4
// would shift past the 32 bits, and at() throws if the file is too short.
uint32_t ReadLe(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= uint32_t{bytes.at(at + i)} << (8 * i);
  return value;
}

// Mono at 1000 Hz (one frame per millisecond) on a raw file.
class AlsaOutputTest : public ::testing::Test {
 protected:
  void Open(uint32_t channels = 1, uint32_t rate = 1000) {
    std::string error;
    m_output = AlsaOutput::Open(m_device.DeviceSpec(), channels, rate, kStart, &error);
    ASSERT_NE(m_output, nullptr) << error;
  }
  // Times are given in milliseconds after the opening, and the helper moves them onto the kStart
  // clock.
  void Write(const std::vector<uint8_t>& pcm, uint64_t atMs) {
    m_output->Write(pcm.data(), pcm.size(), kStart + atMs * kMs);
  }
  void UpdateAt(uint64_t atMs) { m_output->Update(kStart + atMs * kMs); }
  // Destroying the output closes it, which settles what is in the file. After this call m_output
  // is null and must not be used.
  std::vector<uint8_t> CloseAndRead() {
    m_output.reset();
    return m_device.Contents();
  }

  // Declared before the output, so it is destroyed after it: members go in reverse order, and the
  // output still needs its file while closing.
  test::AlsaFileDevice m_device;
  std::unique_ptr<AlsaOutput> m_output;
};

class AlsaOutputFormatTest : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {};

TEST_P(AlsaOutputFormatTest, OpensWithTheStreamFormatAndWritesItsPcm) {
  auto [channels, rate] = GetParam();
  // The WAV form puts a header in front of the samples, from which the format that ALSA really
  // opened can be read back.
  test::AlsaFileDevice device("wav");
  std::string error;
  auto output = AlsaOutput::Open(device.DeviceSpec(), channels, rate, 0, &error);
  ASSERT_NE(output, nullptr) << error;
  EXPECT_EQ(output->Channels(), channels);
  EXPECT_EQ(output->Rate(), rate);
  EXPECT_EQ(output->Name(), "vp_test_out");
  std::vector<uint8_t> pcm = CountingPcm(rate / 10, channels);  // 100 ms
  output->Write(pcm.data(), pcm.size(), 0);
  // Exactly the length of the sound, so every frame is due: at 22050 Hz that is 2205 frames.
  output->Update(100 * kMs);
  EXPECT_EQ(output->WrittenFrames(), rate / 10);
  output.reset();

  std::vector<uint8_t> file = device.Contents();
  // A plain WAV header takes 44 bytes. The format tag is at offset 20, channels at 22, rate at 24
  // and bits per sample at 34, and the samples follow it.
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(ReadLe(file, 20, 2), 1u);  // PCM
  EXPECT_EQ(ReadLe(file, 22, 2), channels);
  EXPECT_EQ(ReadLe(file, 24, 4), rate);
  EXPECT_EQ(ReadLe(file, 34, 2), 16u);
  EXPECT_EQ(Slice(file, 44, file.size()), pcm);
}

INSTANTIATE_TEST_SUITE_P(Formats, AlsaOutputFormatTest,
                         ::testing::Values(std::make_tuple(1u, 8000u), std::make_tuple(2u, 44100u),
                                           std::make_tuple(2u, 48000u),
                                           std::make_tuple(6u, 22050u)));

TEST(AlsaOutputOpenTest, ReportsWhyADeviceDoesNotOpen) {
  std::string error;
  // The configuration is valid but defines another name, so loading succeeds and the opening
  // itself fails.
  AlsaDeviceSpec missing{"vp_no_such_device", "pcm.other { type null }"};
  EXPECT_EQ(AlsaOutput::Open(missing, 2, 44100, 0, &error), nullptr);
  EXPECT_NE(error.find("snd_pcm_open"), std::string::npos) << error;

  // The unclosed brace makes the configuration fail to load, before any device is opened.
  AlsaDeviceSpec broken{"out", "pcm.out { type file "};
  EXPECT_EQ(AlsaOutput::Open(broken, 2, 44100, 0, &error), nullptr);
  EXPECT_NE(error.find("configuration did not load"), std::string::npos) << error;

  test::AlsaFileDevice device;
  // The device is usable here, so the refusal comes from the zero channel count, and on the next
  // line from the zero rate.
  EXPECT_EQ(AlsaOutput::Open(device.DeviceSpec(), 0, 44100, 0, &error), nullptr);
  EXPECT_EQ(AlsaOutput::Open(device.DeviceSpec(), 2, 0, 0, &error), nullptr);
}

TEST_F(AlsaOutputTest, WritesExactlyThePcmItWasGivenInOrder) {
  Open(2, 1000);
  std::vector<uint8_t> pcm = CountingPcm(700, 2);
  // Uneven pieces, one ending inside a frame: the partial frame is not PCM.
  Write(Slice(pcm, 0, 4 * 123), 0);
  Write(Slice(pcm, 4 * 123, 4 * 500), 0);
  std::vector<uint8_t> withPartial = Slice(pcm, 4 * 500, 4 * 700);
  // Stereo frames of 16-bit samples take 4 bytes. This single extra byte begins a frame that never
  // gets completed, and it must not appear in the file.
  withPartial.push_back(0xEE);
  Write(withPartial, 250);
  for (uint64_t ms = 251; ms <= 800; ms += 37) UpdateAt(ms);
  EXPECT_EQ(m_output->WrittenFrames(), 700u);
  EXPECT_EQ(m_output->DroppedFrames(), 0u);
  EXPECT_EQ(CloseAndRead(), pcm);
}

TEST_F(AlsaOutputTest, PositionNeverRunsAheadOfTheTimeThatHasPassed) {
  Open(1, 44100);
  std::vector<uint8_t> pcm = CountingPcm(44100, 1);  // one second, given at once
  m_output->Write(pcm.data(), pcm.size(), kStart);
  EXPECT_EQ(m_output->PositionFrames(), 0u);
  EXPECT_EQ(m_output->WrittenFrames(), 0u);
  uint64_t ns = kStart;
  // The steps are uneven on purpose. One frame lasts about 22676 ns, so the first three steps,
  // 23675 ns together, give exactly one frame. Rounding each step by itself would lose the
  // fractions and drift away from the total.
  for (uint64_t step : {1u, 999u, 22675u, 1000000u, 7000001u, 333333333u, 3u, 250000000u}) {
    ns += step;
    m_output->Update(ns);
    uint64_t elapsedFrames = (ns - kStart) * 44100 / 1000000000;
    EXPECT_EQ(m_output->PositionFrames(), elapsedFrames) << "after " << ns - kStart << " ns";
    EXPECT_EQ(m_output->WrittenFrames(), elapsedFrames);
  }
  m_output->Update(kStart + 2000 * kMs);
  // Two seconds have passed but only one second of sound was given, so the position stops at the
  // last frame.
  EXPECT_EQ(m_output->PositionFrames(), 44100u);
  EXPECT_EQ(m_output->WaitingFrames(), 0u);
  // A clock reading from before the last one gives no time.
  m_output->Write(pcm.data(), 2000, kStart + 2000 * kMs);
  m_output->Update(kStart + 1000 * kMs);
  EXPECT_EQ(m_output->PositionFrames(), 44100u);
}

TEST_F(AlsaOutputTest, TimeSpentIdleIsNotSavedUpForABurst) {
  Open();
  Write(CountingPcm(100, 1), 0);
  UpdateAt(100);
  EXPECT_EQ(m_output->PositionFrames(), 100u);
  UpdateAt(5000);  // idle for almost five seconds
  Write(CountingPcm(100, 1, 100), 5000);
  // No time has passed since the new frames came. If the idle seconds had been saved up, all 100
  // would go out at once here.
  UpdateAt(5000);
  EXPECT_EQ(m_output->PositionFrames(), 100u);
  UpdateAt(5040);
  EXPECT_EQ(m_output->PositionFrames(), 140u);
  UpdateAt(6000);
  EXPECT_EQ(CloseAndRead(), CountingPcm(200, 1));
}

TEST_F(AlsaOutputTest, PauseStopsTimeAndTheDeviceAndResumeGoesOnWhereItStopped) {
  Open();
  std::vector<uint8_t> pcm = CountingPcm(300, 1);
  Write(pcm, 0);
  UpdateAt(100);  // past the start threshold: ALSA is running
  // Pause first accounts for the time up to its own moment: 100 frames at the last update and 20
  // more make 120.
  m_output->Pause(kStart + 120 * kMs);
  EXPECT_TRUE(m_output->IsPaused());
  EXPECT_TRUE(m_output->IsDevicePaused());
  EXPECT_EQ(m_output->PositionFrames(), 120u);
  UpdateAt(900);
  EXPECT_EQ(m_output->PositionFrames(), 120u);
  EXPECT_EQ(m_output->WrittenFrames(), 120u);
  m_output->Resume(kStart + 1000 * kMs);
  EXPECT_FALSE(m_output->IsPaused());
  EXPECT_FALSE(m_output->IsDevicePaused());
  // Only the 50 ms since Resume count, giving 120 + 50 = 170. The 880 ms spent paused are left
  // out.
  UpdateAt(1050);
  EXPECT_EQ(m_output->PositionFrames(), 170u);
  UpdateAt(1180);
  EXPECT_EQ(CloseAndRead(), pcm);
}

TEST_F(AlsaOutputTest, PauseBeforeTheDeviceStartsHoldsTheFrames) {
  Open();
  Write(CountingPcm(100, 1), 0);
  m_output->Pause(kStart + 10 * kMs);  // below the start threshold
  EXPECT_TRUE(m_output->IsPaused());
  // ALSA has not begun to run with only 10 frames, so there is no device to pause. The output
  // holds back the remaining frames itself.
  EXPECT_FALSE(m_output->IsDevicePaused());
  UpdateAt(500);
  EXPECT_EQ(m_output->PositionFrames(), 10u);
  m_output->Resume(kStart + 500 * kMs);
  UpdateAt(600);
  EXPECT_EQ(CloseAndRead(), CountingPcm(100, 1));
}

TEST_F(AlsaOutputTest, ResetDropsWhatWaitsAndStartsAgainAtPositionZero) {
  Open();
  std::vector<uint8_t> first = CountingPcm(500, 1);
  Write(first, 0);
  UpdateAt(200);
  // Of the 500 frames, 200 have gone to ALSA and the 300 still waiting are dropped. The position
  // starts again at 0.
  m_output->Reset(kStart + 200 * kMs);
  EXPECT_EQ(m_output->PositionFrames(), 0u);
  EXPECT_EQ(m_output->WaitingFrames(), 0u);
  UpdateAt(400);
  EXPECT_EQ(m_output->PositionFrames(), 0u);

  std::vector<uint8_t> second = CountingPcm(100, 1, 9000);
  Write(second, 400);
  UpdateAt(450);
  EXPECT_EQ(m_output->PositionFrames(), 50u);
  UpdateAt(600);
  EXPECT_EQ(m_output->PositionFrames(), 100u);
  // Unlike the position, this count runs on across a reset: 200 before it and 100 after it.
  EXPECT_EQ(m_output->WrittenFrames(), 300u);
  // What ALSA was given before the reset stays written; the rest never is.
  EXPECT_EQ(CloseAndRead(), Concat(Slice(first, 0, 2 * 200), second));
}

TEST_F(AlsaOutputTest, ResetWhilePausedStaysPaused) {
  Open();
  Write(CountingPcm(200, 1), 0);
  UpdateAt(100);
  m_output->Pause(kStart + 100 * kMs);
  m_output->Reset(kStart + 150 * kMs);
  EXPECT_TRUE(m_output->IsPaused());
  Write(CountingPcm(50, 1, 7000), 160);
  // The new frames arrive during the pause, and 240 ms on none has played, because the reset did
  // not end the pause.
  UpdateAt(400);
  EXPECT_EQ(m_output->PositionFrames(), 0u);
  m_output->Resume(kStart + 400 * kMs);
  UpdateAt(450);
  EXPECT_EQ(m_output->PositionFrames(), 50u);
  EXPECT_EQ(CloseAndRead(), Concat(CountingPcm(100, 1), CountingPcm(50, 1, 7000)));
}

TEST_F(AlsaOutputTest, CloseWritesOutWhatItWasGiven) {
  Open();
  std::vector<uint8_t> pcm = CountingPcm(400, 1);
  Write(pcm, 0);
  UpdateAt(150);
  EXPECT_EQ(m_output->WaitingFrames(), 250u);
  // Closing does not wait for the clock: the 250 frames not yet due are written out as well.
  EXPECT_EQ(CloseAndRead(), pcm);
}

TEST_F(AlsaOutputTest, ClosingWhilePausedCutsTheSoundOff) {
  Open();
  Write(CountingPcm(400, 1), 0);
  UpdateAt(150);
  m_output->Pause(kStart + 150 * kMs);
  // When paused, closing discards the 250 waiting frames, so only the 150 played before the pause
  // are in the file.
  EXPECT_EQ(CloseAndRead(), CountingPcm(150, 1));
}

}  // namespace

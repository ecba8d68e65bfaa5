// The host audio channels under the ALSA backend: one 48 kHz stereo output
// that gets the clamped sum of what the channels played, exactly, one update
// behind and never ahead of the clock, through ALSA's file plugin.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "AlsaTestSupport.h"
#include "TestSupport.h"
#include "audio/HostAudioChannels.h"
#include "audio/WaveOutDevice.h"

namespace {

using vesk_host::Audio2QueueSamples;
using vesk_host::WaveOutBackend;

constexpr uint64_t kMs = 1000000;
constexpr int32_t kFirst = 5;
constexpr int32_t kSecond = 6;

// Floats that are whole 16-bit steps, so that their sums convert exactly.
std::vector<float> Steps(size_t count, int first, int step) {
  std::vector<float> floats(count);
  for (size_t i = 0; i < count; ++i) {
    floats[i] = static_cast<float>(first + static_cast<int>(i) * step) / 32768.0f;
  }
  return floats;
}

std::vector<uint8_t> Pcm(const std::vector<int>& values) {
  std::vector<uint8_t> bytes;
  for (int value : values) {
    auto sample = static_cast<uint16_t>(static_cast<int16_t>(value));
    bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
    bytes.push_back(static_cast<uint8_t>(sample >> 8));
  }
  return bytes;
}

class HostAudioAlsaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk_host::SetManualClock(true);
    vesk_host::ResetAudioChannel(kFirst);
    vesk_host::ResetAudioChannel(kSecond);
  }
  void TearDown() override { vesk_host::ChooseWaveOutBackend(WaveOutBackend::kVirtual); }

  void Queue(int32_t channel, const std::vector<float>& floats) {
    ASSERT_EQ(Audio2QueueSamples(floats.data(), static_cast<int32_t>(floats.size()), channel),
              static_cast<int32_t>(floats.size()));
  }
  uint64_t AlsaPosition() { return vesk_host::HostAudioAlsaPositionFrames().value_or(~0ull); }

  test::AlsaFileDevice m_file;
};

TEST_F(HostAudioAlsaTest, TheOutputGetsTheSumOfTheChannelsOneUpdateBehindTheClock) {
  ASSERT_TRUE(vesk_host::ChooseWaveOutBackend(WaveOutBackend::kAlsa, m_file.DeviceSpec()).ok);
  EXPECT_FALSE(vesk_host::HostAudioAlsaOpen());      // opens with the first samples
  std::vector<float> first = Steps(9600, 1, 1);      // 100 ms
  std::vector<float> second = Steps(1000, -300, 0);  // about 10 ms
  Queue(kFirst, first);
  Queue(kSecond, second);
  ASSERT_TRUE(vesk_host::HostAudioAlsaOpen());
  EXPECT_EQ(vesk_host::HostAudioAlsaError(), "");
  EXPECT_EQ(AlsaPosition(), 0u);
  // 10 ms are 480 frames: each step hands on what the one before played.
  for (uint64_t step = 1; step <= 12; ++step) {
    vesk_host::AdvanceClock(10 * kMs);
    uint64_t handed = AlsaPosition();
    EXPECT_EQ(handed, std::min<uint64_t>(480 * (step - 1), 4800)) << step;
    EXPECT_LE(handed, 480 * step);  // never ahead of the time passed since it opened
  }
  EXPECT_EQ(vesk_host::AudioChannelPlayed(kFirst), first);
  vesk_host::ChooseWaveOutBackend(WaveOutBackend::kVirtual);  // closes it
  EXPECT_FALSE(vesk_host::HostAudioAlsaOpen());
  EXPECT_FALSE(vesk_host::HostAudioAlsaPositionFrames().has_value());

  std::vector<int> mixed;
  for (int i = 0; i < 9600; ++i) mixed.push_back(i + 1 - (i < 1000 ? 300 : 0));
  EXPECT_EQ(m_file.Contents(), Pcm(mixed));
}

TEST_F(HostAudioAlsaTest, ASumBeyondFullScaleIsClamped) {
  ASSERT_TRUE(vesk_host::ChooseWaveOutBackend(WaveOutBackend::kAuto, m_file.DeviceSpec()).ok);
  std::vector<float> loud = {0.75f, -0.75f, 0.5f, -0.5f};
  Queue(kFirst, loud);
  Queue(kSecond, loud);
  vesk_host::AdvanceClock(10 * kMs);
  vesk_host::ChooseWaveOutBackend(WaveOutBackend::kVirtual);
  EXPECT_EQ(m_file.Contents(), Pcm({32767, -32768, 32767, -32768}));
}

TEST_F(HostAudioAlsaTest, WithoutTheDeviceTheChannelsPlayOnlyForThemselves) {
  AlsaDeviceSpec missing{"vp_no_such_device", "pcm.other { type null }"};
  ASSERT_EQ(vesk_host::ChooseWaveOutBackend(WaveOutBackend::kAuto, missing).backend,
            WaveOutBackend::kVirtual);
  std::vector<float> floats = Steps(960, 0, 1);
  Queue(kFirst, floats);
  EXPECT_FALSE(vesk_host::HostAudioAlsaOpen());
  vesk_host::AdvanceClock(10 * kMs);
  EXPECT_EQ(vesk_host::AudioChannelPlayed(kFirst), floats);
}

TEST_F(HostAudioAlsaTest, AChannelResetLetsWhatItPlayedGoOut) {
  ASSERT_TRUE(vesk_host::ChooseWaveOutBackend(WaveOutBackend::kAlsa, m_file.DeviceSpec()).ok);
  Queue(kFirst, Steps(960, 100, 1));
  vesk_host::AdvanceClock(5 * kMs);  // 240 frames played, not yet mixed
  vesk_host::ResetAudioChannel(kFirst);
  vesk_host::AdvanceClock(5 * kMs);
  vesk_host::ChooseWaveOutBackend(WaveOutBackend::kVirtual);
  std::vector<int> played;
  for (int i = 0; i < 480; ++i) played.push_back(100 + i);
  EXPECT_EQ(m_file.Contents(), Pcm(played));
}

}  // namespace

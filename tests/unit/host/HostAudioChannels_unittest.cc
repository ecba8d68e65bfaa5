// The stand-in host audio engine's channels, on the manual clock.
#include "audio/HostAudioChannels.h"

#include <vector>

#include "TestSupport.h"

namespace {

using vesk_host::Audio2QueueSamples;
using vesk_host::Audio2StreamPosition;

// Plays floats through the host audio channels on a clock that moves only when a test advances it.
// A test queues samples, advances the clock, then reads the position or the list of played
// samples. Positions count single floats, not stereo frames: 96000 per second, or 96 per
// millisecond.
constexpr uint64_t kMs = 1000000;

class HostAudioChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk_host::SetManualClock(true);
    // Channels outlive a test. Without this reset, a position or a room cap set by one test would
    // carry over into the next.
    vesk_host::ResetAudioChannel(kChannel);
  }

  // Each value differs from the others, so comparing what was played also checks the order. Whole
  // numbers of this size are exact in a float.
  std::vector<float> Ramp(size_t count, float start = 0.0f) {
    std::vector<float> floats(count);
    for (size_t i = 0; i < count; ++i) floats[i] = start + static_cast<float>(i);
    return floats;
  }

  static constexpr int32_t kChannel = 3;
};

TEST_F(HostAudioChannelsTest, PlaysNinetySixThousandFloatsPerSecondInOrder) {
  std::vector<float> floats = Ramp(96000);
  EXPECT_EQ(Audio2QueueSamples(floats.data(), 96000, kChannel), 96000);
  EXPECT_EQ(Audio2StreamPosition(kChannel), 0u);
  vesk_host::AdvanceClock(500 * kMs);
  EXPECT_EQ(Audio2StreamPosition(kChannel), 48000u);
  // Only 48000 floats are left, so the position stops at 96000 although the time would allow far
  // more.
  vesk_host::AdvanceClock(2000 * kMs);  // runs dry after another 500 ms
  EXPECT_EQ(Audio2StreamPosition(kChannel), 96000u);
  EXPECT_EQ(vesk_host::AudioChannelPlayed(kChannel), floats);
  EXPECT_EQ(vesk_host::AudioChannelQueued(kChannel), 0u);
}

TEST_F(HostAudioChannelsTest, TheRoomQueryReportsFreeCapacityUnderItsCap) {
  // A null pointer with count 0 queues nothing and asks for the free room. With 1000 floats
  // queued, 65536 - 1000 = 64536 remain.
  EXPECT_EQ(Audio2QueueSamples(nullptr, 0, kChannel), 65536);
  std::vector<float> floats = Ramp(1000);
  Audio2QueueSamples(floats.data(), 1000, kChannel);
  EXPECT_EQ(Audio2QueueSamples(nullptr, 0, kChannel), 64536);
  // The cap only lowers the answer: the smaller of 64536 and 100 is reported.
  vesk_host::SetAudioChannelRoom(kChannel, 100);
  EXPECT_EQ(Audio2QueueSamples(nullptr, 0, kChannel), 100);
  vesk_host::SetAudioChannelRoom(kChannel, 0);
  EXPECT_EQ(Audio2QueueSamples(nullptr, 0, kChannel), 0);
}

TEST_F(HostAudioChannelsTest, AResetRequestDropsWhatIsQueuedAndKeepsThePosition) {
  std::vector<float> floats = Ramp(9600);
  Audio2QueueSamples(floats.data(), 9600, kChannel);
  vesk_host::AdvanceClock(10 * kMs);  // 960 floats
  // A null pointer with count -1 is the reset request. The 960 floats already played keep their
  // place in the position, and the other 8640 are dropped.
  EXPECT_EQ(Audio2QueueSamples(nullptr, -1, kChannel), 0);
  EXPECT_EQ(vesk_host::AudioChannelResetRequests(kChannel), 1u);
  EXPECT_EQ(vesk_host::AudioChannelQueued(kChannel), 0u);
  vesk_host::AdvanceClock(10 * kMs);
  EXPECT_EQ(Audio2StreamPosition(kChannel), 960u);
  EXPECT_EQ(vesk_host::AudioChannelPlayed(kChannel).size(), 960u);
}

TEST_F(HostAudioChannelsTest, ThePositionWrapsAtTwoToTheThirtyTwo) {
  vesk_host::SetAudioChannelPosition(kChannel, 0xFFFFFF00u);
  std::vector<float> floats = Ramp(512);
  Audio2QueueSamples(floats.data(), 512, kChannel);
  // 10 ms would allow 960 floats, so all 512 play. 0xFFFFFF00 + 0x200 passes 2^32 by 0x100, which
  // is what the 32-bit position then shows.
  vesk_host::AdvanceClock(10 * kMs);
  EXPECT_EQ(Audio2StreamPosition(kChannel), 0x100u);
}

TEST_F(HostAudioChannelsTest, ChannelsPlayIndependently) {
  // SetUp resets only kChannel, so the second channel needs its own reset before it can be
  // expected at 0.
  vesk_host::ResetAudioChannel(4);
  std::vector<float> floats = Ramp(960);
  Audio2QueueSamples(floats.data(), 960, kChannel);
  vesk_host::AdvanceClock(5 * kMs);
  EXPECT_EQ(Audio2StreamPosition(kChannel), 480u);
  EXPECT_EQ(Audio2StreamPosition(4), 0u);
  EXPECT_TRUE(vesk_host::AudioChannelPlayed(4).empty());
}

TEST_F(HostAudioChannelsTest, MalformedCallsAreIgnored) {
  float one = 1.0f;
  // A negative count with data is not taken for a reset request, and a positive count without data
  // queues nothing. Both return 0.
  EXPECT_EQ(Audio2QueueSamples(&one, -5, kChannel), 0);
  EXPECT_EQ(Audio2QueueSamples(nullptr, 7, kChannel), 0);
  EXPECT_EQ(vesk_host::AudioChannelQueued(kChannel), 0u);
  EXPECT_EQ(vesk_host::AudioChannelResetRequests(kChannel), 0u);
}

}  // namespace

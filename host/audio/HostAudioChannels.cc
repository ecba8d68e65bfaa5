// The host audio engine's channels, all under one lock.
#include "HostAudioChannels.h"

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "HostAudioChannel.h"

namespace {

struct Entry {
  explicit Entry(uint64_t nowNs) : channel(nowNs) {}
  HostAudioChannel channel;
  uint32_t resetRequests = 0;
};

struct Channels {
  std::mutex mutex;
  std::map<int32_t, std::unique_ptr<Entry>> entries;

  // The channel brought up to the engine clock, made on first use.
  Entry& Updated(int32_t index) {
    uint64_t now = ZemGetTimestamp();
    auto& entry = entries[index];
    if (!entry) entry = std::make_unique<Entry>(now);
    entry->channel.Update(now);
    return *entry;
  }
};

Channels& TheChannels() {
  static Channels* channels = new Channels;  // never destroyed, like the engine
  return *channels;
}

}  // namespace

namespace vesk_host {

int32_t Audio2QueueSamples(const float* samples, int32_t count, int32_t channel) {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  Entry& entry = channels.Updated(channel);
  if (samples == nullptr && count == 0) return static_cast<int32_t>(entry.channel.Room());
  if (samples == nullptr && count == -1) {
    ++entry.resetRequests;
    entry.channel.DropQueued();
    return 0;
  }
  if (samples == nullptr || count <= 0) return 0;
  entry.channel.Queue(samples, static_cast<uint32_t>(count));
  return count;
}

uint32_t Audio2StreamPosition(int32_t channel) {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  return channels.Updated(channel).channel.Position();
}

std::vector<float> AudioChannelPlayed(int32_t channel) {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  return channels.Updated(channel).channel.Played();
}

size_t AudioChannelQueued(int32_t channel) {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  return channels.Updated(channel).channel.QueuedCount();
}

uint32_t AudioChannelResetRequests(int32_t channel) {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  return channels.Updated(channel).resetRequests;
}

void SetAudioChannelRoom(int32_t channel, uint32_t floats) {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  channels.Updated(channel).channel.SetRoomLimit(floats);
}

void SetAudioChannelPosition(int32_t channel, uint32_t position) {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  channels.Updated(channel).channel.SetPosition(position);
}

void ResetAudioChannel(int32_t channel) {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  channels.entries[channel] = std::make_unique<Entry>(ZemGetTimestamp());
}

}  // namespace vesk_host

static_assert(std::is_same<decltype(&vesk_host::Audio2QueueSamples), Audio2AudioFunction>::value,
              "the queue function has the host audio engine's type");
static_assert(std::is_same<decltype(&vesk_host::Audio2StreamPosition),
                           Audio2PositionFunction>::value,
              "the position function has the host audio engine's type");

// The host audio engine's channels, all under one lock, and their mix to
// ALSA under the ALSA backend.
#include "HostAudioChannels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "HostAudioChannel.h"
#include "VeskHost.h"
#include "ZemThreadName.h"

namespace {

// How often the mixer hands ALSA what the channels played while anything
// plays: a tenth of what the ALSA output buffers.
constexpr auto kMixPeriod = std::chrono::milliseconds(10);

// Wakes the mixer when the engine clock moves (it then re-plans its sleep).
void OnClockChange();

struct Entry {
  explicit Entry(uint64_t nowNs) : channel(nowNs) {}
  HostAudioChannel channel;
  uint32_t resetRequests = 0;
  // Floats played and not yet mixed (only while the ALSA output is open).
  std::vector<float> unmixed;
};

// Runs while the ALSA output is open; each pump has its own stop flag.
struct Pump {
  std::thread thread;
  bool stop = false;  // guarded by the channels' lock
};

struct Channels {
  std::mutex mutex;
  std::condition_variable wake;
  std::map<int32_t, std::unique_ptr<Entry>> entries;
  std::optional<AlsaDeviceSpec> alsaDevice;  // the ALSA backend is chosen
  bool alsaTried = false;                    // opened, or failed, for alsaDevice
  std::string alsaError;
  std::unique_ptr<AlsaOutput> alsa;
  std::unique_ptr<Pump> pump;
  std::vector<float> mix;    // scratch of Mix
  std::vector<int16_t> pcm;  // scratch of Mix

  // The channel brought up to the engine clock, made on first use.
  Entry& Updated(int32_t index) {
    uint64_t now = ZemGetTimestamp();
    auto& entry = entries[index];
    if (!entry) entry = std::make_unique<Entry>(now);
    entry->channel.Update(now, alsa ? &entry->unmixed : nullptr);
    return *entry;
  }

  // Brings every channel up to the clock and hands the ALSA output the sum
  // of the whole frames they played since the last mix. Each channel's
  // frames start at the last mix, so the channels stay aligned.
  void Mix() {
    if (!alsa) return;
    uint64_t now = ZemGetTimestamp();
    mix.clear();
    for (auto& item : entries) {
      Entry& entry = *item.second;
      entry.channel.Update(now, &entry.unmixed);
      size_t whole = entry.unmixed.size() & ~size_t{1};
      if (mix.size() < whole) mix.resize(whole, 0.0f);
      for (size_t i = 0; i < whole; ++i) mix[i] += entry.unmixed[i];
      entry.unmixed.erase(entry.unmixed.begin(), entry.unmixed.begin() + whole);
    }
    pcm.resize(mix.size());
    for (size_t i = 0; i < mix.size(); ++i) {
      float scaled = std::nearbyint(mix[i] * 32768.0f);
      pcm[i] = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
    if (pcm.empty()) {
      alsa->Update(now);  // hands on what fell due
    } else {
      alsa->Write(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * sizeof(int16_t), now);
    }
  }

  // Opens the ALSA output on the first samples queued under the backend.
  void OpenAlsaIfChosen() {
    if (alsa || alsaTried || !alsaDevice) return;
    alsaTried = true;
    alsaError.clear();
    alsa = AlsaOutput::Open(*alsaDevice, 2, 48000, ZemGetTimestamp(), &alsaError);
    if (!alsa) return;
    for (auto& item : entries) item.second->unmixed.clear();
    static bool listening = (vesk_host::AddClockListener(&OnClockChange), true);
    (void)listening;
    pump = std::make_unique<Pump>();
    pump->thread = std::thread(&Channels::RunPump, this, pump.get());
  }

  // True while a channel has floats to play or the output has frames to
  // hand on: the mixer must run on.
  bool IsPlaying() const {
    if (alsa && alsa->WaitingFrames() != 0) return true;
    return std::any_of(entries.begin(), entries.end(), [](const auto& item) {
      return item.second->channel.QueuedCount() != 0 || !item.second->unmixed.empty();
    });
  }

  // Mixes once per kMixPeriod while anything plays (every move of the
  // manual clock under it); sleeps while nothing does, until samples are
  // queued or the pump is stopped.
  void RunPump(Pump* own) {
    ZemSetCurrentThreadName("Host audio");
    std::unique_lock<std::mutex> lock(mutex);
    while (!own->stop) {
      Mix();
      if (own->stop) break;
      if (IsPlaying() && !vesk_host::IsManualClock()) {
        wake.wait_for(lock, kMixPeriod);
      } else {
        wake.wait(lock);
      }
    }
  }
};

Channels& TheChannels() {
  static Channels* channels = new Channels;  // never destroyed, like the engine
  return *channels;
}

// Under the lock, so that the notice cannot fall between the mixer's look
// and its wait.
void OnClockChange() {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  channels.wake.notify_all();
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
  channels.OpenAlsaIfChosen();
  entry.channel.Queue(samples, static_cast<uint32_t>(count));
  channels.wake.notify_all();  // a sleeping mixer has something to play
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
  channels.Mix();  // what the old channel played still goes out
  channels.entries[channel] = std::make_unique<Entry>(ZemGetTimestamp());
}

void SetHostAudioAlsa(const std::optional<AlsaDeviceSpec>& device) {
  Channels& channels = TheChannels();
  std::unique_ptr<AlsaOutput> closing;  // closed after the lock: it plays out what it holds
  std::unique_ptr<Pump> finished;
  {
    std::lock_guard<std::mutex> lock(channels.mutex);
    channels.Mix();
    closing = std::move(channels.alsa);
    finished = std::move(channels.pump);
    if (finished) finished->stop = true;
    for (auto& item : channels.entries) item.second->unmixed.clear();
    channels.alsaDevice = device;
    channels.alsaTried = false;
    channels.alsaError.clear();
  }
  if (finished) {
    channels.wake.notify_all();
    finished->thread.join();
  }
}

bool HostAudioAlsaOpen() {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  return channels.alsa != nullptr;
}

std::string HostAudioAlsaError() {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  return channels.alsaError;
}

std::optional<uint64_t> HostAudioAlsaPositionFrames() {
  Channels& channels = TheChannels();
  std::lock_guard<std::mutex> lock(channels.mutex);
  if (!channels.alsa) return std::nullopt;
  channels.Mix();
  return channels.alsa->PositionFrames();
}

}  // namespace vesk_host

static_assert(std::is_same<decltype(&vesk_host::Audio2QueueSamples), Audio2AudioFunction>::value,
              "the queue function has the host audio engine's type");
static_assert(
    std::is_same<decltype(&vesk_host::Audio2StreamPosition), Audio2PositionFunction>::value,
    "the position function has the host audio engine's type");

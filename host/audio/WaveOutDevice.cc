// The virtual wave-output device: the waveOut calls of platform/WaveOut.h over
// WaveOutStream, one per open handle, all under one lock, with a device thread
// that keeps the open handles playing while nobody calls. Under the ALSA
// backend a handle also forwards what it plays to its AlsaOutput.
#include "WaveOutDevice.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "HostAudioChannels.h"
#include "VeskHost.h"
#include "WaveOut.h"
#include "WaveOutStream.h"
#include "ZemThreadName.h"

struct HWAVEOUT__ {
  HWAVEOUT__(const WAVEFORMATEX& format, uint64_t nowNs) : stream(format, nowNs) {}
  WaveOutStream stream;
  std::unique_ptr<AlsaOutput> alsa;  // null: the handle plays on the virtual device only
  WaveOutProc callback = nullptr;    // told of blocks done; null: none
  uintptr_t instance = 0;

  // Tells the owner when blocks finished since `queuedBefore` was read.
  void NotifyDone(size_t queuedBefore) {
    if (callback != nullptr && stream.QueuedCount() < queuedBefore) {
      callback(this, WOM_DONE, instance, 0, 0);
    }
  }
};

namespace {

// Runs while handles are open; each pump has its own stop flag, so a pump
// that is being joined never sees a newer one's state.
struct Pump {
  std::thread thread;
  bool stop = false;  // guarded by the device lock
};

// The most channels a format may have (WaveOutStream::IsSupported).
constexpr uint32_t kDefaultMaxChannels = 8;

struct Device {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<HWAVEOUT> handles;  // in the order opened
  PlayedRecord played;
  uint32_t openCount = 0;
  uint32_t failOpens = 0;
  uint32_t failPrepares = 0;
  uint32_t maxChannels = kDefaultMaxChannels;
  uint32_t positionBase = 0;  // added to every handle's sample position
  std::unique_ptr<Pump> pump;
  vesk_host::WaveOutBackend backend = vesk_host::WaveOutBackend::kVirtual;
  AlsaDeviceSpec alsaSpec;
  std::string backendLine = "wave output: virtual device";
  std::string alsaError;

  bool IsOpen(HWAVEOUT handle) const {
    return handle != nullptr && std::find(handles.begin(), handles.end(), handle) != handles.end();
  }
  HWAVEOUT Current() const { return handles.empty() ? nullptr : handles.back(); }
  void UpdateAll() {
    uint64_t now = ZemGetTimestamp();
    for (HWAVEOUT handle : handles) Update(handle, now);
  }
  // A handle with an ALSA output plays into a record of its own first, so
  // the bytes it played can be forwarded.
  void Update(HWAVEOUT handle, uint64_t now) {
    const size_t queuedBefore = handle->stream.QueuedCount();
    if (!handle->alsa) {
      handle->stream.Update(now, played);
    } else {
      PlayedRecord fresh;
      handle->stream.Update(now, fresh);
      played.Append(fresh.bytes.data(), fresh.bytes.size());
      handle->alsa->Write(fresh.bytes.data(), fresh.bytes.size(), now);
    }
    handle->NotifyDone(queuedBefore);
  }
  // How long the pump may sleep after an update: until the first block of a
  // playing handle is done (on the real clock), or at most one ALSA period
  // while a handle plays into ALSA or its output still holds frames to hand
  // on. None when nothing plays or under the manual clock, whose every move
  // wakes the pump (OnClockChange).
  std::optional<std::chrono::nanoseconds> PumpSleep() const {
    if (vesk_host::IsManualClock()) return std::nullopt;
    uint64_t sleep = UINT64_MAX;
    for (HWAVEOUT handle : handles) {
      uint64_t untilDone = handle->stream.NsUntilFrontDone();
      if (IsForwarding(*handle, untilDone)) untilDone = std::min(untilDone, kAlsaPeriodNs);
      sleep = std::min(sleep, untilDone);
    }
    if (sleep == UINT64_MAX) return std::nullopt;
    return std::chrono::nanoseconds(sleep);
  }
  static bool IsForwarding(const HWAVEOUT__& handle, uint64_t untilDone) {
    if (!handle.alsa) return false;
    if (untilDone != UINT64_MAX) return true;
    return !handle.alsa->IsPaused() && handle.alsa->WaitingFrames() != 0;
  }
  // A tenth of what the ALSA output buffers.
  static constexpr uint64_t kAlsaPeriodNs = 10000000;
};

Device& TheDevice() {
  static Device* device = new Device;  // never destroyed: handles may outlive statics
  return *device;
}

// Marks blocks done when they have played, as hardware would without being
// called. It sleeps until the next block is due (see PumpSleep); whatever
// may change that (a write, a restart, a close, the clock) notifies `wake`.
void RunPump(Pump* pump) {
  ZemSetCurrentThreadName("WaveOut device");
  Device& device = TheDevice();
  std::unique_lock<std::mutex> lock(device.mutex);
  while (!pump->stop) {
    device.UpdateAll();
    if (pump->stop) break;
    std::optional<std::chrono::nanoseconds> sleep = device.PumpSleep();
    if (sleep) {
      device.wake.wait_for(lock, *sleep);
    } else {
      device.wake.wait(lock);
    }
  }
}

// Under the lock, so that the notice cannot fall between the pump's planning
// and its wait.
void OnClockChange() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  device.wake.notify_all();
}

void SetFlags(WAVEHDR* header, uint32_t set, uint32_t clear) {
  uint32_t flags = __atomic_load_n(&header->dwFlags, __ATOMIC_RELAXED);
  __atomic_store_n(&header->dwFlags, (flags & ~clear) | set, __ATOMIC_RELEASE);
}

// Looks the handle up and brings it up to date; null when it is not open.
WaveOutStream* Updated(Device& device, HWAVEOUT handle) {
  if (!device.IsOpen(handle)) return nullptr;
  device.Update(handle, ZemGetTimestamp());
  return &handle->stream;
}

// Runs `call(device, stream)` under the device lock on the handle's stream,
// brought up to date; MMSYSERR_INVALHANDLE when the handle is not open.
template <class Call>
MMRESULT WithStream(HWAVEOUT handle, Call&& call) {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  WaveOutStream* stream = Updated(device, handle);
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  return call(device, *stream);
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT* handle, uint32_t deviceId, const WAVEFORMATEX* format,
                     uintptr_t callback, uintptr_t instance, uint32_t flags) {
  if (handle == nullptr || format == nullptr) return MMSYSERR_INVALPARAM;
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  if (flags == CALLBACK_NULL && (callback != 0 || instance != 0)) return MMSYSERR_INVALFLAG;
  if (flags != CALLBACK_NULL && (flags != CALLBACK_FUNCTION || callback == 0)) {
    return MMSYSERR_INVALFLAG;
  }
  if (!WaveOutStream::IsSupported(*format)) return WAVERR_BADFORMAT;
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  if (format->nChannels > device.maxChannels) return WAVERR_BADFORMAT;
  if (device.failOpens > 0) {
    --device.failOpens;
    return MMSYSERR_NOMEM;
  }
  HWAVEOUT opened = new HWAVEOUT__(*format, ZemGetTimestamp());
  opened->callback = reinterpret_cast<WaveOutProc>(callback);
  opened->instance = instance;
  if (device.backend == vesk_host::WaveOutBackend::kAlsa) {
    device.alsaError.clear();
    opened->alsa = AlsaOutput::Open(device.alsaSpec, format->nChannels, format->nSamplesPerSec,
                                    ZemGetTimestamp(), &device.alsaError);
  }
  device.handles.push_back(opened);
  ++device.openCount;
  if (!device.pump) {
    static bool listening = (vesk_host::AddClockListener(&OnClockChange), true);
    (void)listening;
    device.pump = std::make_unique<Pump>();
    device.pump->thread = std::thread(RunPump, device.pump.get());
  }
  *handle = opened;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT handle) {
  Device& device = TheDevice();
  std::unique_ptr<Pump> finished;
  std::unique_ptr<AlsaOutput> alsa;  // closed after the lock: it plays out what it holds
  {
    std::lock_guard<std::mutex> lock(device.mutex);
    WaveOutStream* stream = Updated(device, handle);
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (stream->QueuedCount() != 0) return WAVERR_STILLPLAYING;
    device.handles.erase(std::find(device.handles.begin(), device.handles.end(), handle));
    alsa = std::move(handle->alsa);
    delete handle;
    if (device.handles.empty() && device.pump) {
      finished = std::move(device.pump);
      finished->stop = true;
    }
  }
  if (finished) {
    device.wake.notify_all();
    finished->thread.join();
  }
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT handle) {
  return WithStream(handle, [&](Device&, WaveOutStream& stream) {
    const size_t queuedBefore = stream.QueuedCount();
    stream.Reset();
    handle->NotifyDone(queuedBefore);
    if (handle->alsa) handle->alsa->Reset(ZemGetTimestamp());
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, uint32_t size) {
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return WithStream(handle, [&](Device& device, WaveOutStream&) -> MMRESULT {
    if (header->lpData == nullptr && header->dwBufferLength != 0) return MMSYSERR_INVALPARAM;
    if (WaveHeaderFlags(*header) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (device.failPrepares > 0) {
      --device.failPrepares;
      return MMSYSERR_NOMEM;
    }
    SetFlags(header, WHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, uint32_t size) {
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return WithStream(handle, [&](Device&, WaveOutStream&) -> MMRESULT {
    if (WaveHeaderFlags(*header) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    SetFlags(header, 0, WHDR_PREPARED);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, uint32_t size) {
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return WithStream(handle, [&](Device& device, WaveOutStream& stream) -> MMRESULT {
    uint32_t flags = WaveHeaderFlags(*header);
    if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    stream.Queue(header);
    device.wake.notify_all();  // the pump plans for the new block
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutPause(HWAVEOUT handle) {
  return WithStream(handle, [&](Device&, WaveOutStream& stream) {
    stream.Pause();
    if (handle->alsa) handle->alsa->Pause(ZemGetTimestamp());
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutRestart(HWAVEOUT handle) {
  return WithStream(handle, [&](Device& device, WaveOutStream& stream) {
    stream.Restart();
    device.wake.notify_all();  // a paused handle let the pump sleep without end
    if (handle->alsa) handle->alsa->Resume(ZemGetTimestamp());
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutGetPosition(HWAVEOUT handle, MMTIME* time, uint32_t size) {
  if (time == nullptr || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  return WithStream(handle, [&](Device& device, WaveOutStream& stream) {
    uint64_t samples = stream.PositionSamples() + device.positionBase;
    if (time->wType == TIME_BYTES) {
      time->u.cb = static_cast<uint32_t>(samples * stream.BlockAlign());
    } else {
      time->wType = TIME_SAMPLES;
      time->u.sample = static_cast<uint32_t>(samples);
    }
    return MMSYSERR_NOERROR;
  });
}

namespace vesk_host {

std::optional<WaveOutFormatInfo> WaveOutFormat() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  HWAVEOUT current = device.Current();
  if (current == nullptr) return std::nullopt;
  const WAVEFORMATEX& format = current->stream.Format();
  return WaveOutFormatInfo{format.nChannels, format.nSamplesPerSec};
}

std::vector<uint8_t> WaveOutPlayed() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  device.UpdateAll();
  return device.played.bytes;
}

uint64_t WaveOutPlayedByteCount() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  device.UpdateAll();
  return device.played.totalBytes;
}

bool WaveOutPaused() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  HWAVEOUT current = device.Current();
  return current != nullptr && current->stream.IsPaused();
}

size_t WaveOutQueuedBlocks() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  device.UpdateAll();
  HWAVEOUT current = device.Current();
  return current == nullptr ? 0 : current->stream.QueuedCount();
}

size_t WaveOutOpenHandles() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  return device.handles.size();
}

uint32_t WaveOutOpenCount() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  return device.openCount;
}

void ResetWaveOut() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  device.UpdateAll();
  device.played.Clear();
  device.openCount = 0;
  device.failOpens = 0;
  device.failPrepares = 0;
  device.maxChannels = kDefaultMaxChannels;
}

WaveOutBackendChoice ChooseWaveOutBackend(WaveOutBackend wanted, const AlsaDeviceSpec& alsa) {
  WaveOutBackendChoice choice{WaveOutBackend::kVirtual, true, "wave output: virtual device"};
  if (wanted != WaveOutBackend::kVirtual) {
    std::string error;
    // A probe only: each handle opens the device again with its own format.
    bool opens = AlsaOutput::Open(alsa, 2, 48000, ZemGetTimestamp(), &error) != nullptr;
    std::string name = "ALSA device \"" + alsa.name + "\"";
    if (opens) {
      choice = {WaveOutBackend::kAlsa, true, "wave output: " + name};
    } else {
      choice.ok = wanted == WaveOutBackend::kAuto;
      choice.line += " (" + name + " did not open: " + error + ")";
    }
  }
  {
    Device& device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    device.backend = choice.backend;
    device.alsaSpec = alsa;
    device.backendLine = choice.line;
    device.alsaError.clear();
  }
  SetHostAudioAlsa(choice.backend == WaveOutBackend::kAlsa ? std::optional<AlsaDeviceSpec>(alsa)
                                                           : std::nullopt);
  return choice;
}

std::string WaveOutBackendLine() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  return device.backendLine;
}

size_t WaveOutAlsaHandles() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  return std::count_if(device.handles.begin(), device.handles.end(),
                       [](HWAVEOUT handle) { return handle->alsa != nullptr; });
}

std::string WaveOutAlsaError() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  return device.alsaError;
}

std::optional<uint64_t> WaveOutAlsaPositionFrames() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  device.UpdateAll();
  HWAVEOUT current = device.Current();
  if (current == nullptr || !current->alsa) return std::nullopt;
  return current->alsa->PositionFrames();
}

void FailWaveOutOpens(uint32_t count) {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  device.failOpens = count;
}

void LimitWaveOutChannels(uint32_t most) {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  device.maxChannels = most;
}

void SetWaveOutPositionBase(uint32_t samples) {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  device.positionBase = samples;
}

std::optional<uint32_t> WaveOutPosition() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  device.UpdateAll();
  HWAVEOUT current = device.Current();
  if (current == nullptr) return std::nullopt;
  return static_cast<uint32_t>(current->stream.PositionSamples() + device.positionBase);
}

uint32_t WaveOutPositionBase() {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  return device.positionBase;
}

void FailWaveOutPrepares(uint32_t count) {
  Device& device = TheDevice();
  std::lock_guard<std::mutex> lock(device.mutex);
  device.failPrepares = count;
}

}  // namespace vesk_host

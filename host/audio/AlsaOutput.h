// AlsaOutput: one ALSA playback stream of interleaved 16-bit PCM, paced by
// the engine clock.
//
// Written frames wait in the output until the clock says they are due: the
// output hands ALSA at most the frames that the time since it was opened or
// reset covers, leaving out time spent paused and time it spent with nothing
// to hand over. So its position never runs ahead of the time that has passed,
// also on devices that take any amount at once (ALSA's `file` and `null`
// plugins, which keep no time of their own).
//
// The stream is opened non-blocking, so no call waits for the device except
// the destructor, which plays out everything it was given (a paused output is
// cut off). Frames ALSA has no room for when they fall due are dropped and
// counted.
//
// Not thread-safe: the owner serialises every call. Not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vesk.h"

typedef struct _snd_pcm snd_pcm_t;

// Which ALSA PCM to open.
struct AlsaDeviceSpec {
  std::string name = "default";
  // An ALSA configuration that defines `name` (for example
  // `pcm.out { type file slave.pcm null file "/tmp/out.raw" }`), used instead
  // of the system's; empty: the system's configuration.
  std::string config;
};

class VESK_API AlsaOutput {
 public:
  // Opens the device for `channels` x `rate` Hz 16-bit PCM; null and the
  // reason in `error` when it does not open with exactly that format.
  static std::unique_ptr<AlsaOutput> Open(const AlsaDeviceSpec& device, uint32_t channels,
                                          uint32_t rate, uint64_t nowNs, std::string* error);
  ~AlsaOutput();
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

  // Queues whole frames after the ones still waiting (a trailing partial
  // frame is ignored); they go to ALSA as they fall due.
  void Write(const uint8_t* data, size_t bytes, uint64_t nowNs);
  // Hands ALSA the frames that are due at `nowNs`.
  void Update(uint64_t nowNs);
  // While paused no time passes for the output and ALSA is paused.
  void Pause(uint64_t nowNs);
  void Resume(uint64_t nowNs);
  // Drops the waiting frames and what ALSA still holds; the position returns
  // to 0. A paused output stays paused.
  void Reset(uint64_t nowNs);

  // Frames that fell due since open or reset (handed to ALSA or dropped).
  uint64_t PositionFrames() const { return m_positionFrames; }
  // Frames ALSA accepted since open (a reset does not clear it).
  uint64_t WrittenFrames() const { return m_writtenFrames; }
  uint64_t DroppedFrames() const { return m_droppedFrames; }
  size_t WaitingFrames() const { return m_waiting.size() / m_frameBytes; }
  bool IsPaused() const { return m_paused; }
  // True while ALSA itself is paused (it pauses only once it has started).
  bool IsDevicePaused() const;
  uint32_t Channels() const { return m_channels; }
  uint32_t Rate() const { return m_rate; }
  const std::string& Name() const { return m_name; }

 private:
  AlsaOutput(snd_pcm_t* pcm, const std::string& name, uint32_t channels, uint32_t rate,
             uint64_t nowNs);
  // Writes `frames` frames from the front of m_waiting to ALSA; returns how
  // many it took.
  size_t WriteToDevice(size_t frames);

  snd_pcm_t* m_pcm;  // owned
  std::string m_name;
  uint32_t m_channels;
  uint32_t m_rate;
  size_t m_frameBytes;
  bool m_canPause = false;
  std::vector<uint8_t> m_waiting;
  uint64_t m_lastNs;
  // Time owed to the output in units of 1e-9 frames, as the virtual device
  // counts it: below one frame after each update, 0 while idle or paused.
  unsigned __int128 m_owed = 0;
  uint64_t m_positionFrames = 0;
  uint64_t m_writtenFrames = 0;
  uint64_t m_droppedFrames = 0;
  bool m_paused = false;
};

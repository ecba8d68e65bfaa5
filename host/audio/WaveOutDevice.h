// Read-outs and controls of the virtual wave-output device (the host side of
// platform/WaveOut.h), for tests, tools and the host's script modules.
//
// The device plays every open handle's blocks at its format's rate on the
// engine clock, so a paused or manual clock stops it; a device thread brings
// open handles up to date when their next block is due (and, under the
// manual clock, whenever the clock moves), as real hardware would mark blocks
// done without being called; it sleeps while nothing plays. "The device"
// below is the most recently opened handle that is still open.
//
// A backend chosen by the host may also play the sound through ALSA: each
// handle then forwards what it plays to an AlsaOutput of its format, which
// hands it on as the engine clock allows, one update of the device later (at
// most 10 ms while it plays; one step under the manual clock). The device's
// timing, position and record stay the virtual device's either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AlsaOutput.h"
#include "vesk.h"

namespace vesk_host {

struct WaveOutFormatInfo {
  uint32_t channels;
  uint32_t rate;
};

// The device's format; empty when no handle is open.
VESK_API std::optional<WaveOutFormatInfo> WaveOutFormat();
// The 16-bit PCM bytes played by every handle since the last ResetWaveOut,
// in the order played (the first 64 MiB of them).
VESK_API std::vector<uint8_t> WaveOutPlayed();
// Every byte played since the last ResetWaveOut, including those not kept.
VESK_API uint64_t WaveOutPlayedByteCount();
// True while the device is paused; false when no handle is open.
VESK_API bool WaveOutPaused();
// Blocks queued on the device (0 when no handle is open).
VESK_API size_t WaveOutQueuedBlocks();
VESK_API size_t WaveOutOpenHandles();
// Successful opens since the last ResetWaveOut.
VESK_API uint32_t WaveOutOpenCount();
// Clears the played record, the open count, any pending failure injection
// and the channel limit; open handles play on. The position base stays.
VESK_API void ResetWaveOut();

// A test aid: from now on every handle's sample position (waveOutGetPosition)
// reads `samples` more than the samples it played since its open or last
// reset, wrapping at 2^32, so that a test can start the counter just before
// its wrap. It applies to open handles at once (raising it reads as that
// many samples played) and to those opened later; 0 is the default, and
// ResetWaveOut leaves it.
VESK_API void SetWaveOutPositionBase(uint32_t samples);
VESK_API uint32_t WaveOutPositionBase();
// The device's sample position as waveOutGetPosition reads it; empty when
// no handle is open.
VESK_API std::optional<uint32_t> WaveOutPosition();

// The next `count` calls of waveOutOpen fail with MMSYSERR_NOMEM, or of
// waveOutPrepareHeader with MMSYSERR_NOMEM.
VESK_API void FailWaveOutOpens(uint32_t count);
VESK_API void FailWaveOutPrepares(uint32_t count);
// From now on waveOutOpen refuses formats of more than `most` channels with
// WAVERR_BADFORMAT, as a device of that many channels does (0: every format;
// the device takes 8 at most in any case). ResetWaveOut restores 8.
VESK_API void LimitWaveOutChannels(uint32_t most);

// Where the device's sound goes besides its record.
enum class WaveOutBackend {
  kVirtual,  // nowhere: the device only records it (the default)
  kAlsa,     // also to an ALSA device
  kAuto,     // kAlsa when the ALSA device opens, else kVirtual
};

struct WaveOutBackendChoice {
  WaveOutBackend backend;  // kVirtual or kAlsa: what the device now uses
  bool ok;                 // false when kAlsa was asked for and the device did not open
  std::string line;        // says which, for the host's log
};

// Chooses the backend of the handles opened from now on (open ones keep
// theirs) and of the host audio channels (see HostAudioChannels.h). kAlsa
// and kAuto first try `alsa` with 2 x 48000 Hz; when it does not open the
// device stays virtual and the line says why:
//   "wave output: virtual device"
//   "wave output: ALSA device \"default\""
//   "wave output: virtual device (ALSA device \"default\" did not open: ...)"
VESK_API WaveOutBackendChoice ChooseWaveOutBackend(WaveOutBackend wanted,
                                                   const AlsaDeviceSpec& alsa = AlsaDeviceSpec());
// The line of the last choice ("wave output: virtual device" before any).
VESK_API std::string WaveOutBackendLine();
// Open handles that also play through ALSA.
VESK_API size_t WaveOutAlsaHandles();
// Why the last handle opened under kAlsa plays without ALSA (empty: it does).
VESK_API std::string WaveOutAlsaError();
// Frames the device's ALSA output has handed on since open or reset; empty
// when the device does not play through ALSA.
VESK_API std::optional<uint64_t> WaveOutAlsaPositionFrames();

}  // namespace vesk_host

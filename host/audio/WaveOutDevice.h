// Read-outs and controls of the virtual wave-output device (the host side of
// platform/WaveOut.h), for tests, tools and the host's script modules.
//
// The device plays every open handle's blocks at its format's rate on the
// engine clock, so a paused or manual clock stops it; a device thread brings
// open handles up to date about once a millisecond, as real hardware would
// mark blocks done without being called. "The device" below is the most
// recently opened handle that is still open.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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
// Clears the played record, the open count and any pending failure
// injection; open handles play on.
VESK_API void ResetWaveOut();

// The next `count` calls of waveOutOpen fail with MMSYSERR_NOMEM, or of
// waveOutPrepareHeader with MMSYSERR_NOMEM.
VESK_API void FailWaveOutOpens(uint32_t count);
VESK_API void FailWaveOutPrepares(uint32_t count);

}  // namespace vesk_host

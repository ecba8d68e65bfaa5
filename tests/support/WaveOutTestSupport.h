// Helpers of the wave-output device tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "WaveOut.h"

namespace test {

// The format of 16-bit PCM with `channels` interleaved channels at `rate`.
inline WAVEFORMATEX Pcm16Format(uint16_t channels, uint32_t rate) {
  WAVEFORMATEX format;
  std::memset(&format, 0, sizeof(format));
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.nBlockAlign = static_cast<uint16_t>(channels * 2);
  format.nAvgBytesPerSec = format.nBlockAlign * rate;
  format.wBitsPerSample = 16;
  return format;
}

}  // namespace test

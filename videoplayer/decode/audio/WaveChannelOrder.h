// WaveChannelOrder: maps a stream in Vorbis channel order (Vorbis, and Opus
// channel mapping family 1) onto WAVE channel order (FL FR FC LFE BL BR ...
// SL SR), which the wave-output device and the sinks expect.
//
// The Vorbis orders for 1 to 8 channels are fixed by the codec:
//   3: L C R            5: FL C FR BL BR         7: FL C FR SL SR BC LFE
//   4: FL FR BL BR      6: FL C FR BL BR LFE     8: FL C FR SL SR BL BR LFE
// Streams of 1, 2 or more than 8 channels keep their order (beyond 8 the
// codec defines none). A plain function table; no state.
#pragma once

#include <cstdint>

class WaveChannelOrder {
 public:
  static constexpr uint32_t kMaxOrderedChannels = 8;

  // The channel of a `channels`-channel stream in Vorbis order that WAVE
  // position `wave` (< channels) takes.
  static uint32_t VorbisSource(uint32_t channels, uint32_t wave);
};

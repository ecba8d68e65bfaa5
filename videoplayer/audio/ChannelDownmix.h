// ChannelDownmix: folds interleaved 16-bit PCM in WAVE channel order into
// stereo, for an output of two channels (the host's audio channel, a
// wave-output device that takes no more than two).
//
// Each channel count has its usual layout (as the decoders deliver it):
//   3: FL FR FC           6: FL FR FC LFE BL BR
//   4: FL FR BL BR        7: FL FR FC LFE BC SL SR
//   5: FL FR FC BL BR     8: FL FR FC LFE BL BR SL SR
// The coefficients are ITU-R BS.775's: a front channel goes to its side at 1,
// the centre and each surround at 23170/32768 (1/sqrt(2), -3 dB), the back
// centre at half to both sides (1/sqrt(2) of its 1/sqrt(2) shares); the LFE
// is dropped, as in that downmix. The sum is rounded to the nearest (halves
// up) and clipped to 16 bits, without normalisation, so a loud mix clips
// rather than every mix getting quieter. Mono goes to both sides, stereo
// passes unchanged; beyond 8 channels (no layout known) the first two are
// kept. Plain functions; no state.
#pragma once

#include <cstdint>

class ChannelDownmix {
 public:
  static constexpr int32_t kUnity = 32768;         // 1.0 in Q15
  static constexpr int32_t kMinusThreeDb = 23170;  // 1/sqrt(2) in Q15
  static constexpr int32_t kHalf = 16384;          // 0.5 in Q15
  static constexpr uint32_t kMaxLayoutChannels = 8;

  // One sample frame of `channels` (>= 1) channels at `in`, as left and right.
  static void Frame(const int16_t* in, uint32_t channels, int16_t* left, int16_t* right);
  // `frames` sample frames to interleaved stereo at `out`, which may be `in`
  // when `channels` >= 2 (each stereo frame lies no further on than its
  // source frame).
  static void ToStereo(const int16_t* in, uint32_t channels, uint32_t frames, int16_t* out);
};

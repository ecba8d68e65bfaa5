#include "audio/ChannelDownmix.h"

#include <cstddef>

namespace {

constexpr int32_t U = ChannelDownmix::kUnity;
constexpr int32_t K = ChannelDownmix::kMinusThreeDb;
constexpr int32_t H = ChannelDownmix::kHalf;

// Per channel count (3 to 8), per WAVE position: the weight into the left
// and into the right output.
constexpr int32_t kLeft[ChannelDownmix::kMaxLayoutChannels + 1][8] = {
    {},
    {},
    {},
    {U, 0, K},                 // FL FR FC
    {U, 0, K, 0},              // FL FR BL BR
    {U, 0, K, K, 0},           // FL FR FC BL BR
    {U, 0, K, 0, K, 0},        // FL FR FC LFE BL BR
    {U, 0, K, 0, H, K, 0},     // FL FR FC LFE BC SL SR
    {U, 0, K, 0, K, 0, K, 0},  // FL FR FC LFE BL BR SL SR
};
constexpr int32_t kRight[ChannelDownmix::kMaxLayoutChannels + 1][8] = {
    {},
    {},
    {},
    {0, U, K},
    {0, U, 0, K},
    {0, U, K, 0, K},
    {0, U, K, 0, 0, K},
    {0, U, K, 0, H, 0, K},
    {0, U, K, 0, 0, K, 0, K},
};

int16_t Clip(int64_t q15) {
  const int64_t value = (q15 + (1 << 14)) >> 15;
  if (value > 32767) return 32767;
  if (value < -32768) return -32768;
  return static_cast<int16_t>(value);
}

}  // namespace

void ChannelDownmix::Frame(const int16_t* in, uint32_t channels, int16_t* left, int16_t* right) {
  if (channels <= 2 || channels > kMaxLayoutChannels) {
    *left = in[0];
    *right = channels == 1 ? in[0] : in[1];
    return;
  }
  int64_t l = 0;
  int64_t r = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    l += int64_t{kLeft[channels][c]} * in[c];
    r += int64_t{kRight[channels][c]} * in[c];
  }
  *left = Clip(l);
  *right = Clip(r);
}

void ChannelDownmix::ToStereo(const int16_t* in, uint32_t channels, uint32_t frames, int16_t* out) {
  for (uint32_t j = 0; j < frames; ++j) {
    int16_t left = 0;
    int16_t right = 0;
    Frame(in + size_t{j} * channels, channels, &left, &right);
    out[2 * size_t{j}] = left;
    out[2 * size_t{j} + 1] = right;
  }
}

#include "decode/audio/WaveChannelOrder.h"

namespace {

// Per channel count, per WAVE position: the Vorbis-order channel.
constexpr uint8_t kSources[WaveChannelOrder::kMaxOrderedChannels + 1][8] = {
    {},
    {0},
    {0, 1},
    {0, 2, 1},                 // L R C
    {0, 1, 2, 3},              // FL FR BL BR
    {0, 2, 1, 3, 4},           // FL FR FC BL BR
    {0, 2, 1, 5, 3, 4},        // FL FR FC LFE BL BR
    {0, 2, 1, 6, 5, 3, 4},     // FL FR FC LFE BC SL SR
    {0, 2, 1, 7, 5, 6, 3, 4},  // FL FR FC LFE BL BR SL SR
};

}  // namespace

uint32_t WaveChannelOrder::VorbisSource(uint32_t channels, uint32_t wave) {
  if (channels > kMaxOrderedChannels || wave >= channels) return wave;
  return kSources[channels][wave];
}

#include "audio/SampleGain.h"

#include <cmath>

void SampleGain::Apply(int16_t* samples, size_t count, float gain) {
  const int32_t q15 = static_cast<int32_t>(std::lround(Clamp(gain) * kUnity));
  if (q15 >= kUnity) return;
  // |sample| * q15 < 2^30: the product and the rounding half fit in 32 bits,
  // and the result stays within the sample's own magnitude.
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>((samples[i] * q15 + kUnity / 2) >> 15);
  }
}

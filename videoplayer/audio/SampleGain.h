// SampleGain: a sink's `volume` as a gain on its samples. Scripts write the
// volume in place while a feed thread reads it, so any float may stand
// there: Clamp limits it to 0..1 (a larger gain would go past full scale;
// NaN, which fails every comparison, counts as 0). Plain functions; no state.
#pragma once

#include <cstddef>
#include <cstdint>

class SampleGain {
 public:
  static constexpr int32_t kUnity = 32768;  // 1.0 in Q15

  static float Clamp(float volume) {
    if (!(volume > 0.0f)) return 0.0f;
    return volume < 1.0f ? volume : 1.0f;
  }
  // Scales `count` 16-bit samples in place by `gain` (0..1, see Clamp) in
  // Q15, rounded to the nearest (halves up); a gain that rounds to 1.0
  // leaves them as they are.
  static void Apply(int16_t* samples, size_t count, float gain);
};

#include "audio/SampleGain.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

TEST(SampleGainTest, ClampsTheVolumeToZeroToOne) {
  struct Case {
    float volume;
    float gain;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c : {Case{0.25f, 0.25f}, Case{1.0f, 1.0f}, Case{0.0f, 0.0f}, Case{-0.5f, 0.0f},
                        Case{2.0f, 1.0f}, Case{nan, 0.0f}, Case{inf, 1.0f}, Case{-inf, 0.0f}}) {
    EXPECT_EQ(SampleGain::Clamp(c.volume), c.gain) << c.volume;
  }
}

TEST(SampleGainTest, ScalesInQ15RoundedToTheNearest) {
  struct Case {
    float gain;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
  };
  const std::vector<int16_t> extremes = {32767, -32768, 1, -1, 0, 3, -3};
  for (const Case& c : {
           // 1.0 and above leave every value as it is.
           Case{1.0f, extremes, extremes},
           Case{7.0f, extremes, extremes},
           // Halves round up: 1 * 0.5 = 0.5 -> 1, -1 * 0.5 = -0.5 -> 0.
           Case{0.5f, extremes, {16384, -16384, 1, 0, 0, 2, -1}},
           Case{0.0f, extremes, {0, 0, 0, 0, 0, 0, 0}},
           Case{std::nanf(""), extremes, {0, 0, 0, 0, 0, 0, 0}},
           // 0.25 = 8192 / 32768: 32767 / 4 = 8191.75 -> 8192.
           Case{0.25f, {32767, -32768, 2, -2}, {8192, -8192, 1, 0}},
       }) {
    std::vector<int16_t> samples = c.in;
    SampleGain::Apply(samples.data(), samples.size(), c.gain);
    EXPECT_EQ(samples, c.out) << c.gain;
  }
}

}  // namespace

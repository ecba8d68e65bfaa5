#include "audio/StereoResampler.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kToneHz = 1000.0;
constexpr float kRightLevel = 0.25f;

// Half a second at `rate`: a 1 kHz tone on the left, a constant on the right,
// so that a mix-up of the channels or of the rate shows.
std::vector<float> TestSignal(double rate) {
  const size_t frames = static_cast<size_t>(rate / 2);
  std::vector<float> samples(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    samples[2 * i] =
        static_cast<float>(0.5 * std::sin(kTwoPi * kToneHz * static_cast<double>(i) / rate));
    samples[2 * i + 1] = kRightLevel;
  }
  return samples;
}

// Converts `input` whole, `chunk` frames per call, then flushes; fails the
// test when a call makes more than one block or the input is not all taken.
std::vector<float> Convert(StereoResampler& resampler, const std::vector<float>& input,
                           size_t chunk) {
  std::vector<float> output;
  auto take = [&](size_t made) {
    EXPECT_LE(made, StereoResampler::kOutputFrames);
    output.insert(output.end(), resampler.Output(), resampler.Output() + made * 2);
  };
  const size_t frames = input.size() / 2;
  for (size_t first = 0; first < frames; first += chunk) {
    const float* at = input.data() + first * 2;
    size_t left = std::min(chunk, frames - first);
    while (left > 0) {
      size_t consumed = 0;
      size_t made = resampler.Process(at, left, &consumed);
      take(made);
      EXPECT_LE(consumed, left);
      if (consumed == 0 && made == 0) {
        ADD_FAILURE() << "no progress with " << left << " frames left";
        return output;
      }
      at += consumed * 2;
      left -= consumed;
    }
  }
  for (size_t made = resampler.Flush(), calls = 0; made > 0 && calls < 100;
       made = resampler.Flush(), ++calls) {
    take(made);
  }
  return output;
}

struct RateCase {
  const char* name;
  double input;
  double output;
  size_t chunk;  // input frames per call
};

class StereoResamplerRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(StereoResamplerRateTest, KeepsTheDurationPitchAndChannels) {
  const RateCase& c = GetParam();
  StereoResampler resampler;
  ASSERT_TRUE(resampler.Open(c.input, c.output));
  const std::vector<float> input = TestSignal(c.input);
  const std::vector<float> output = Convert(resampler, input, c.chunk);
  const double expectedFrames = static_cast<double>(input.size() / 2) * c.output / c.input;
  ASSERT_NEAR(static_cast<double>(output.size() / 2), expectedFrames, 1.0);

  // Away from the edges (the filter's run-in and run-out): the tone keeps its
  // frequency and level, the right channel its constant.
  const size_t frames = output.size() / 2;
  const size_t edge = static_cast<size_t>(c.output / 100);
  int crossings = 0;
  double power = 0;
  double worstRight = 0;
  for (size_t i = edge; i < frames - edge; ++i) {
    if (i > edge && (output[2 * i - 2] < 0) != (output[2 * i] < 0)) ++crossings;
    power += output[2 * i] * output[2 * i];
    worstRight =
        std::max(worstRight, static_cast<double>(std::fabs(output[2 * i + 1] - kRightLevel)));
  }
  const double seconds = static_cast<double>(frames - 2 * edge) / c.output;
  EXPECT_NEAR(crossings / seconds, 2 * kToneHz, 10.0);
  EXPECT_NEAR(std::sqrt(power / static_cast<double>(frames - 2 * edge)), 0.5 / std::sqrt(2.0),
              0.005);
  EXPECT_LT(worstRight, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Rates, StereoResamplerRateTest,
                         ::testing::Values(RateCase{"From22050", 22050, 48000, 1024},
                                           RateCase{"From44100", 44100, 48000, 4410},
                                           RateCase{"From44100InOneCall", 44100, 48000, 1 << 20},
                                           RateCase{"From32000InSmallPieces", 32000, 48000, 7},
                                           RateCase{"From96000", 96000, 48000, 10000},
                                           RateCase{"From48000To44100", 48000, 44100, 3000}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(StereoResamplerTest, FlushHandsOutTheRestOnceThenNothing) {
  StereoResampler resampler;
  ASSERT_TRUE(resampler.Open(22050, 48000));
  EXPECT_EQ(resampler.Flush(), 0u);  // nothing held yet
  ASSERT_TRUE(resampler.Open(22050, 48000));
  const std::vector<float> input = TestSignal(22050);
  size_t consumed = 0;
  size_t made = resampler.Process(input.data(), 1000, &consumed);
  ASSERT_EQ(consumed, 1000u);
  size_t flushed = 0;
  for (size_t n = resampler.Flush(); n > 0; n = resampler.Flush()) flushed += n;
  EXPECT_NEAR(static_cast<double>(made + flushed), 1000 * 48000.0 / 22050, 1.0);
  EXPECT_EQ(resampler.Flush(), 0u);
}

// Opening again starts a new stream (at the new rates): nothing of the old
// one comes out. (After Flush, only Open makes it take input again.)
TEST(StereoResamplerTest, ReopeningDropsWhatTheFilterHeld) {
  StereoResampler resampler;
  ASSERT_TRUE(resampler.Open(44100, 48000));
  const std::vector<float> input = TestSignal(44100);
  size_t consumed = 0;
  resampler.Process(input.data(), 2000, &consumed);
  ASSERT_EQ(consumed, 2000u);
  ASSERT_TRUE(resampler.Open(22050, 48000));
  EXPECT_TRUE(resampler.IsOpen());
  const std::vector<float> second = TestSignal(22050);
  EXPECT_NEAR(static_cast<double>(Convert(resampler, second, 1000).size() / 2),
              static_cast<double>(second.size() / 2) * 48000 / 22050, 1.0);
}

// A resampler that could not be opened drops its input instead of stalling
// its caller, and has nothing to flush.
TEST(StereoResamplerTest, AClosedResamplerDropsItsInput) {
  StereoResampler resampler;
  EXPECT_FALSE(resampler.IsOpen());
  ASSERT_TRUE(resampler.Open(44100, 48000));
  for (double rate : {0.0, -44100.0}) {
    EXPECT_FALSE(resampler.Open(rate, 48000)) << rate;
    EXPECT_FALSE(resampler.IsOpen()) << rate;
  }
  EXPECT_FALSE(resampler.Open(44100, 0));
  const std::vector<float> input(200, 0.5f);
  size_t consumed = 0;
  EXPECT_EQ(resampler.Process(input.data(), 100, &consumed), 0u);
  EXPECT_EQ(consumed, 100u);
  EXPECT_EQ(resampler.Flush(), 0u);
}

}  // namespace

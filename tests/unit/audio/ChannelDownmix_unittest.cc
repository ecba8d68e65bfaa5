#include "audio/ChannelDownmix.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

#include "TestExpected.h"

namespace {

constexpr int16_t kFull = 20000;
constexpr int16_t kMinus3 = 14142;  // kFull / sqrt(2), rounded
constexpr int16_t kHalf = 10000;

struct Impulse {
  uint32_t channels;
  uint32_t position;  // the one channel at kFull
  int16_t left, right;
};
void PrintTo(const Impulse& c, std::ostream* os) {
  *os << c.channels << " channels, position " << c.position;
}
class DownmixImpulseTest : public ::testing::TestWithParam<Impulse> {};

// Each position of each layout lands where the ITU downmix puts it: fronts to
// their side, centre and surrounds to theirs at -3 dB, the back centre at
// half to both, the LFE nowhere; unknown layouts keep their first two.
TEST_P(DownmixImpulseTest, EachChannelGoesWhereItsLayoutPutsIt) {
  const Impulse& c = GetParam();
  std::vector<int16_t> frame(c.channels, 0);
  frame[c.position] = kFull;
  int16_t left = 1;
  int16_t right = 1;
  ChannelDownmix::Frame(frame.data(), c.channels, &left, &right);
  EXPECT_EQ(left, c.left);
  EXPECT_EQ(right, c.right);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DownmixImpulseTest,
    ::testing::Values(Impulse{1, 0, kFull, kFull}, Impulse{2, 0, kFull, 0}, Impulse{2, 1, 0, kFull},
                      Impulse{3, 0, kFull, 0}, Impulse{3, 1, 0, kFull},
                      Impulse{3, 2, kMinus3, kMinus3}, Impulse{4, 2, kMinus3, 0},
                      Impulse{4, 3, 0, kMinus3},  // BL BR
                      Impulse{5, 2, kMinus3, kMinus3}, Impulse{5, 3, kMinus3, 0},
                      Impulse{5, 4, 0, kMinus3}, Impulse{6, 0, kFull, 0}, Impulse{6, 1, 0, kFull},
                      Impulse{6, 2, kMinus3, kMinus3}, Impulse{6, 3, 0, 0},
                      Impulse{6, 4, kMinus3, 0}, Impulse{6, 5, 0, kMinus3}, Impulse{7, 3, 0, 0},
                      Impulse{7, 4, kHalf, kHalf},                           // LFE BC
                      Impulse{7, 5, kMinus3, 0}, Impulse{7, 6, 0, kMinus3},  // SL SR
                      Impulse{8, 3, 0, 0}, Impulse{8, 4, kMinus3, 0}, Impulse{8, 5, 0, kMinus3},
                      Impulse{8, 6, kMinus3, 0}, Impulse{8, 7, 0, kMinus3}, Impulse{9, 0, kFull, 0},
                      Impulse{9, 1, 0, kFull}, Impulse{9, 2, 0, 0}));

// A loud mix clips to the 16-bit range instead of wrapping.
TEST(ChannelDownmixTest, ALoudMixClips) {
  const int16_t loud[6] = {32767, -32768, 32767, 32767, 32767, -32768};
  int16_t left = 0;
  int16_t right = 0;
  ChannelDownmix::Frame(loud, 6, &left, &right);
  EXPECT_EQ(left, 32767);
  EXPECT_EQ(right, -32768);
}

// The downmix of ffmpeg's 6-channel decode of vorbis_51 (a tone of its own in
// every channel) equals BS.775's formula computed here in double precision,
// within the rounding of the 15-bit coefficient; in place as well.
TEST(ChannelDownmixTest, FiveOneMatchesTheFormulaOnTheReferenceDecode) {
  test::ExpectedPcm pcm = test::ReadExpectedPcm("vorbis_51");
  ASSERT_EQ(pcm.channels, 6u);
  const uint32_t frames = static_cast<uint32_t>(pcm.samples.size() / 6);
  ASSERT_GT(frames, 1000u);
  std::vector<int16_t> stereo(size_t{frames} * 2);
  ChannelDownmix::ToStereo(pcm.samples.data(), 6, frames, stereo.data());
  const double k = std::sqrt(0.5);
  int worst = 0;
  double energy = 0;
  for (uint32_t j = 0; j < frames; ++j) {
    const int16_t* s = &pcm.samples[size_t{j} * 6];  // FL FR FC LFE BL BR
    const double left = s[0] + k * s[2] + k * s[4];
    const double right = s[1] + k * s[2] + k * s[5];
    worst = std::max(worst, static_cast<int>(std::lround(std::fabs(stereo[2 * j] - left))));
    worst = std::max(worst, static_cast<int>(std::lround(std::fabs(stereo[2 * j + 1] - right))));
    energy += left * left;
  }
  EXPECT_LE(worst, 1);
  EXPECT_GT(energy / frames, 1e6) << "the reference carries sound";
  std::vector<int16_t> inPlace = pcm.samples;
  ChannelDownmix::ToStereo(inPlace.data(), 6, frames, inPlace.data());
  inPlace.resize(stereo.size());
  EXPECT_EQ(inPlace, stereo);
}

}  // namespace

// TimeStretcher: pitch and length at a rate, the bypass, rate changes, Clear,
// Flush, channel order and errors.
#include "audio/TimeStretcher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "VeskHost.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kToneHz = 440.0;
constexpr double kAmplitude = 16000.0;

// `frames` frames of a 440 Hz tone in every channel (or only in `onlyIn`),
// starting at phase 0 at frame `from` of the tone.
std::vector<int16_t> Tone(uint32_t channels, int32_t sampleRate, size_t frames, int onlyIn = -1,
                          size_t from = 0) {
  std::vector<int16_t> samples(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i + from) / sampleRate;
    const auto value =
        static_cast<int16_t>(std::lround(kAmplitude * std::sin(kTwoPi * kToneHz * t)));
    for (uint32_t c = 0; c < channels; ++c) {
      if (onlyIn < 0 || static_cast<uint32_t>(onlyIn) == c) samples[i * channels + c] = value;
    }
  }
  return samples;
}

struct Received {
  std::vector<int16_t> samples;
  std::vector<std::pair<double, size_t>> rates;  // (rate, frames) runs, in order

  void Add(const int16_t* from, uint32_t frames, uint32_t channels, double rate) {
    samples.insert(samples.end(), from, from + size_t{frames} * channels);
    if (rates.empty() || rates.back().first != rate) rates.emplace_back(rate, 0);
    rates.back().second += frames;
  }
};

// Receives until the stretcher has nothing ready, in blocks of `block`.
void Drain(TimeStretcher& stretcher, Received& into, uint32_t block = 700) {
  std::vector<int16_t> buffer(size_t{block} * stretcher.Channels());
  for (uint32_t got; (got = stretcher.Receive(buffer.data(), block)) > 0;) {
    ASSERT_LE(got, block);
    into.Add(buffer.data(), got, stretcher.Channels(), stretcher.LastRate());
  }
}

// Puts `input` in blocks of `block` frames, receiving after each.
void Feed(TimeStretcher& stretcher, const std::vector<int16_t>& input, Received& into,
          uint32_t block = 1024) {
  const uint32_t channels = stretcher.Channels();
  const size_t frames = input.size() / channels;
  for (size_t first = 0; first < frames; first += block) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(block, frames - first));
    ASSERT_EQ(stretcher.Put(input.data() + first * channels, count), TimeStretcher::Result::kOk);
    Drain(stretcher, into);
  }
}

std::vector<double> Channel(const std::vector<int16_t>& samples, uint32_t channels, uint32_t c) {
  std::vector<double> out(samples.size() / channels);
  for (size_t i = 0; i < out.size(); ++i) out[i] = samples[i * channels + c];
  return out;
}

// The frequency from the upward zero crossings (interpolated) over the
// middle half; 0 without two crossings.
double Frequency(const std::vector<double>& x, int32_t sampleRate) {
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (size_t i = x.size() / 4 + 1; i < x.size() * 3 / 4; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) * sampleRate / (last - first);
}

int MaxAbs(const std::vector<double>& x) {
  double most = 0;
  for (double v : x) most = std::max(most, std::fabs(v));
  return static_cast<int>(most);
}

// The largest step between neighbouring samples of one channel.
double LargestStep(const std::vector<double>& x) {
  double most = 0;
  for (size_t i = 1; i < x.size(); ++i) most = std::max(most, std::fabs(x[i] - x[i - 1]));
  return most;
}

using PitchCase = std::tuple<uint32_t, int32_t, double>;  // channels, sample rate, rate

class TimeStretcherPitchTest : public ::testing::TestWithParam<PitchCase> {};

// The tone keeps 440 Hz in every channel and lasts its length / rate.
TEST_P(TimeStretcherPitchTest, KeepsPitchAndScalesLength) {
  const auto [channels, sampleRate, rate] = GetParam();
  TimeStretcher stretcher;
  ASSERT_EQ(stretcher.Open(channels, sampleRate), TimeStretcher::Result::kOk);
  ASSERT_EQ(stretcher.SetRate(rate), TimeStretcher::Result::kOk);
  const size_t frames = static_cast<size_t>(sampleRate) * 2;
  Received out;
  Feed(stretcher, Tone(channels, sampleRate, frames), out);
  ASSERT_EQ(stretcher.Flush(), TimeStretcher::Result::kOk);
  Drain(stretcher, out);

  const double expected = static_cast<double>(frames) / rate;
  EXPECT_NEAR(static_cast<double>(out.samples.size() / channels), expected, expected * 0.02);
  for (uint32_t c = 0; c < channels; ++c) {
    EXPECT_NEAR(Frequency(Channel(out.samples, channels, c), sampleRate), kToneHz, kToneHz * 0.01)
        << "channel " << c;
  }
  EXPECT_EQ(stretcher.HeldInputFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Tones, TimeStretcherPitchTest,
                         ::testing::Combine(::testing::Values(1u, 2u, 6u, 8u),
                                            ::testing::Values(44100, 48000),
                                            ::testing::Values(0.5, 1.5, 2.0)));

// Noise, so that any change of a sample shows.
std::vector<int16_t> Noise(uint32_t channels, size_t frames) {
  std::vector<int16_t> samples(frames * channels);
  uint32_t state = 12345;
  for (int16_t& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<int16_t>(state >> 16);
  }
  return samples;
}

// At 1.0 from a clean start the stretcher says so, and whatever is put
// anyway comes back bit for bit; after a Clear or a drained Flush of a
// stretched stream the bypass is back.
TEST(TimeStretcherTest, BypassAtOneIsBitExact) {
  TimeStretcher stretcher;
  ASSERT_EQ(stretcher.Open(2, 48000), TimeStretcher::Result::kOk);
  const std::vector<int16_t> input = Noise(2, 10000);
  auto passesExactly = [&](const char* when) {
    EXPECT_TRUE(stretcher.IsBypassed()) << when;
    Received out;
    Feed(stretcher, input, out, 333);
    EXPECT_EQ(out.samples, input) << when;
    EXPECT_EQ(stretcher.HeldInputFrames(), 0u) << when;
  };
  passesExactly("fresh");
  ASSERT_EQ(stretcher.Put(input.data(), 10), TimeStretcher::Result::kOk);
  EXPECT_FALSE(stretcher.IsBypassed()) << "frames put are still to come out";
  Received put;
  Drain(stretcher, put);
  EXPECT_EQ(put.samples, std::vector<int16_t>(input.begin(), input.begin() + 20));

  ASSERT_EQ(stretcher.SetRate(2.0), TimeStretcher::Result::kOk);
  Received ignored;
  Feed(stretcher, input, ignored);
  ASSERT_EQ(stretcher.SetRate(1.0), TimeStretcher::Result::kOk);
  EXPECT_FALSE(stretcher.IsBypassed()) << "the stretch still holds sound";
  stretcher.Clear();
  passesExactly("after Clear");

  ASSERT_EQ(stretcher.SetRate(1.5), TimeStretcher::Result::kOk);
  Feed(stretcher, input, ignored);
  ASSERT_EQ(stretcher.SetRate(1.0), TimeStretcher::Result::kOk);
  ASSERT_EQ(stretcher.Flush(), TimeStretcher::Result::kOk);
  Drain(stretcher, ignored);
  passesExactly("after a drained Flush");
}

// 1.0 -> 2.0 -> 0.5 -> 1.0, a second of tone each: the output is as long as
// the parts' lengths / rates, with no step in the waveform (a click), and
// each run of frames is reported at the rate it was stretched with.
TEST(TimeStretcherTest, RateChangesLoseAndRepeatNothing) {
  constexpr int32_t kRate = 48000;
  constexpr uint32_t kChannels = 2;
  TimeStretcher stretcher;
  ASSERT_EQ(stretcher.Open(kChannels, kRate), TimeStretcher::Result::kOk);
  const double rates[] = {1.0, 2.0, 0.5, 1.0};
  Received out;
  double expected = 0;
  size_t at = 0;
  for (double rate : rates) {
    ASSERT_EQ(stretcher.SetRate(rate), TimeStretcher::Result::kOk);
    Feed(stretcher, Tone(kChannels, kRate, kRate, -1, at), out);
    at += kRate;
    expected += kRate / rate;
  }
  ASSERT_EQ(stretcher.Flush(), TimeStretcher::Result::kOk);
  Drain(stretcher, out);

  const double total = static_cast<double>(out.samples.size() / kChannels);
  EXPECT_NEAR(total, expected, kRate * 0.01);  // 10 ms
  // The tone's steepest slope is 2 pi f A / fs, about 920 a sample; a click
  // is a step of thousands.
  const double slope = kTwoPi * kToneHz * kAmplitude / kRate;
  for (uint32_t c = 0; c < kChannels; ++c) {
    EXPECT_LT(LargestStep(Channel(out.samples, kChannels, c)), 1.5 * slope) << "channel " << c;
  }
  ASSERT_EQ(out.rates.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out.rates[i].first, rates[i]);
    EXPECT_NEAR(static_cast<double>(out.rates[i].second), kRate / rates[i], kRate * 0.01)
        << "run " << i;
  }
  EXPECT_EQ(stretcher.HeldInputFrames(), 0u);
}

// What is held, counted in input frames, is what was put less what came out
// times its rate: the clock's "media time of the sound received".
TEST(TimeStretcherTest, HeldInputFramesFollowsTheOutput) {
  constexpr int32_t kRate = 48000;
  TimeStretcher stretcher;
  ASSERT_EQ(stretcher.Open(1, kRate), TimeStretcher::Result::kOk);
  ASSERT_EQ(stretcher.SetRate(2.0), TimeStretcher::Result::kOk);
  Received out;
  Feed(stretcher, Tone(1, kRate, kRate), out);
  ASSERT_EQ(stretcher.SetRate(0.5), TimeStretcher::Result::kOk);
  Feed(stretcher, Tone(1, kRate, kRate / 2, -1, kRate), out);
  double mapped = 0;
  for (const auto& [rate, frames] : out.rates) mapped += rate * static_cast<double>(frames);
  const double put = kRate * 1.5;
  EXPECT_GT(stretcher.HeldInputFrames(), 0u);
  EXPECT_NEAR(static_cast<double>(stretcher.HeldInputFrames()), put - mapped, 1.0);
  // The stretch keeps no more than a processing window (under 100 ms).
  EXPECT_LT(stretcher.HeldInputFrames(), static_cast<uint64_t>(kRate / 10));
}

// Clear drops the input held and the output ready: nothing of the old sound
// comes out after it, at any rate or in the bypass.
TEST(TimeStretcherTest, ClearDropsEverything) {
  constexpr int32_t kRate = 48000;
  for (double rate : {1.0, 0.5, 2.0}) {
    TimeStretcher stretcher;
    ASSERT_EQ(stretcher.Open(2, kRate), TimeStretcher::Result::kOk);
    ASSERT_EQ(stretcher.SetRate(rate), TimeStretcher::Result::kOk);
    const std::vector<int16_t> tone = Tone(2, kRate, kRate / 2);
    ASSERT_EQ(stretcher.Put(tone.data(), kRate / 2), TimeStretcher::Result::kOk);
    stretcher.Clear();
    int16_t buffer[2 * 64];
    EXPECT_EQ(stretcher.Receive(buffer, 64), 0u) << "rate " << rate;
    EXPECT_EQ(stretcher.HeldInputFrames(), 0u) << "rate " << rate;
    EXPECT_DOUBLE_EQ(stretcher.Rate(), rate);

    Received out;
    Feed(stretcher, std::vector<int16_t>(2 * kRate / 4, 0), out);
    ASSERT_EQ(stretcher.Flush(), TimeStretcher::Result::kOk);
    Drain(stretcher, out);
    EXPECT_FALSE(out.samples.empty());
    EXPECT_LE(MaxAbs(Channel(out.samples, 2, 0)), 1) << "stale sound at rate " << rate;
  }
}

// The last input is in the window the stretch holds back: only Flush lets it
// out, all of it, and no more.
TEST(TimeStretcherTest, FlushDeliversTheTail) {
  constexpr int32_t kRate = 48000;
  for (double rate : {0.5, 2.0}) {
    TimeStretcher stretcher;
    ASSERT_EQ(stretcher.Open(1, kRate), TimeStretcher::Result::kOk);
    ASSERT_EQ(stretcher.SetRate(rate), TimeStretcher::Result::kOk);
    // 200 ms of silence, then 50 ms of tone.
    std::vector<int16_t> input(kRate / 5, 0);
    const std::vector<int16_t> tail = Tone(1, kRate, kRate / 20);
    input.insert(input.end(), tail.begin(), tail.end());
    Received before;
    Feed(stretcher, input, before);
    const size_t expected = static_cast<size_t>(static_cast<double>(input.size()) / rate);
    EXPECT_LT(before.samples.size(), expected) << "rate " << rate;

    ASSERT_EQ(stretcher.Flush(), TimeStretcher::Result::kOk);
    Received all = before;
    Drain(stretcher, all);
    EXPECT_NEAR(static_cast<double>(all.samples.size()), static_cast<double>(expected),
                expected * 0.02)
        << "rate " << rate;
    // The tone's last 50 ms / rate are in the output, at full level.
    const size_t tailFrames = static_cast<size_t>(kRate / 20 / rate);
    std::vector<double> end(all.samples.end() - static_cast<long>(tailFrames / 2),
                            all.samples.end() - static_cast<long>(tailFrames / 4));
    EXPECT_GT(MaxAbs(end), kAmplitude * 0.7) << "rate " << rate;
    EXPECT_EQ(stretcher.HeldInputFrames(), 0u);
  }
}

// A tone in one channel stays in that channel; the others stay silent.
TEST(TimeStretcherTest, KeepsChannelOrder) {
  constexpr int32_t kRate = 48000;
  const std::tuple<uint32_t, int> cases[] = {{2, 1}, {4, 3}, {6, 3}, {8, 3}, {8, 7}};
  for (const auto& [channels, toneIn] : cases) {
    TimeStretcher stretcher;
    ASSERT_EQ(stretcher.Open(channels, kRate), TimeStretcher::Result::kOk);
    ASSERT_EQ(stretcher.SetRate(1.5), TimeStretcher::Result::kOk);
    Received out;
    Feed(stretcher, Tone(channels, kRate, kRate / 2, toneIn), out);
    ASSERT_EQ(stretcher.Flush(), TimeStretcher::Result::kOk);
    Drain(stretcher, out);
    for (uint32_t c = 0; c < channels; ++c) {
      const int level = MaxAbs(Channel(out.samples, channels, c));
      if (static_cast<int>(c) == toneIn) {
        EXPECT_GT(level, kAmplitude * 0.7) << channels << " channels, channel " << c;
      } else {
        EXPECT_LE(level, 1) << channels << " channels, channel " << c;
      }
    }
  }
}

// More rate changes than the stretch keeps segments for, none received in
// between: the input is all accounted for and all of it comes out.
TEST(TimeStretcherTest, ManyRateChangesBetweenReceives) {
  constexpr int32_t kRate = 48000;
  TimeStretcher stretcher;
  ASSERT_EQ(stretcher.Open(2, kRate), TimeStretcher::Result::kOk);
  const std::vector<int16_t> tone = Tone(2, kRate, 400);
  double expected = 0;
  for (int i = 0; i < 60; ++i) {
    const double rate = i % 2 == 0 ? 0.5 : 3.0;
    ASSERT_EQ(stretcher.SetRate(rate), TimeStretcher::Result::kOk);
    ASSERT_EQ(stretcher.Put(tone.data(), 400), TimeStretcher::Result::kOk);
    expected += 400 / rate;
  }
  EXPECT_EQ(stretcher.HeldInputFrames(), 60u * 400);
  ASSERT_EQ(stretcher.Flush(), TimeStretcher::Result::kOk);
  Received out;
  Drain(stretcher, out);
  EXPECT_NEAR(static_cast<double>(out.samples.size() / 2), expected, kRate * 0.01);
  EXPECT_EQ(stretcher.HeldInputFrames(), 0u);
}

// Opened again for more channels, the stretcher holds whole frames of the
// new count, in the bypass as in the stretch.
TEST(TimeStretcherTest, ReopensForAnotherChannelCount) {
  TimeStretcher stretcher;
  ASSERT_EQ(stretcher.Open(1, 48000), TimeStretcher::Result::kOk);
  const std::vector<int16_t> mono = Noise(1, 4000);
  Received first;
  Feed(stretcher, mono, first, 4000);
  ASSERT_EQ(first.samples, mono);
  ASSERT_EQ(stretcher.Put(mono.data(), 10), TimeStretcher::Result::kOk);  // left held

  ASSERT_EQ(stretcher.Open(8, 48000), TimeStretcher::Result::kOk);
  EXPECT_EQ(stretcher.HeldInputFrames(), 0u);
  const std::vector<int16_t> eight = Noise(8, 4000);
  Received second;
  Feed(stretcher, eight, second, 4000);
  EXPECT_EQ(second.samples, eight);
}

TEST(TimeStretcherTest, RefusesBadArguments) {
  TimeStretcher stretcher;
  int16_t samples[16] = {};
  EXPECT_EQ(stretcher.Put(samples, 1), TimeStretcher::Result::kNotOpen);
  EXPECT_EQ(stretcher.Flush(), TimeStretcher::Result::kNotOpen);
  EXPECT_EQ(stretcher.Receive(samples, 1), 0u);
  EXPECT_FALSE(stretcher.IsBypassed());

  const std::tuple<uint32_t, int32_t> opens[] = {{0, 48000}, {9, 48000}, {2, 0}, {2, -1}};
  for (const auto& [channels, rate] : opens) {
    EXPECT_EQ(stretcher.Open(channels, rate), TimeStretcher::Result::kBadArgument)
        << channels << " channels at " << rate;
    EXPECT_FALSE(stretcher.IsOpen());
  }
  ASSERT_EQ(stretcher.Open(8, 48000), TimeStretcher::Result::kOk);
  EXPECT_EQ(stretcher.Put(nullptr, 1), TimeStretcher::Result::kBadArgument);
  const double bad[] = {0.0,
                        0.2499,
                        4.0001,
                        -1.0,
                        std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()};
  for (double rate : bad) {
    EXPECT_EQ(stretcher.SetRate(rate), TimeStretcher::Result::kBadArgument) << rate;
    EXPECT_EQ(stretcher.Rate(), 1.0) << rate;
  }
  for (double rate : {TimeStretcher::kMinRate, TimeStretcher::kMaxRate}) {
    EXPECT_EQ(stretcher.SetRate(rate), TimeStretcher::Result::kOk);
    EXPECT_EQ(stretcher.Rate(), rate);
  }
}

class TimeStretcherMemoryTest : public test::TrackedLeakCheck {};

// A pass-through block that cannot be stored is a result: the frames are
// dropped, the ones before them kept, and the next block goes through.
TEST_F(TimeStretcherMemoryTest, PassThroughAllocationFailureIsAResult) {
  TimeStretcher stretcher;
  ASSERT_EQ(stretcher.Open(2, 48000), TimeStretcher::Result::kOk);
  const std::vector<int16_t> first = Noise(2, 100);
  ASSERT_EQ(stretcher.Put(first.data(), 100), TimeStretcher::Result::kOk);
  vesk_host::FailTrackedAllocations("TimeStretcher::PassThrough", 1);
  const std::vector<int16_t> big = Noise(2, 100000);
  EXPECT_EQ(stretcher.Put(big.data(), 100000), TimeStretcher::Result::kOutOfMemory);
  EXPECT_EQ(stretcher.HeldInputFrames(), 100u);
  const std::vector<int16_t> next = Noise(2, 50);
  ASSERT_EQ(stretcher.Put(next.data(), 50), TimeStretcher::Result::kOk);
  Received out;
  Drain(stretcher, out);
  std::vector<int16_t> expected = first;
  expected.insert(expected.end(), next.begin(), next.end());
  EXPECT_EQ(out.samples, expected);
}

}  // namespace

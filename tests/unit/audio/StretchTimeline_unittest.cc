// StretchTimeline: output counts back to media time across rate changes.
#include "audio/StretchTimeline.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <utility>
#include <vector>

#include "media/MediaTime.h"

namespace {

constexpr int64_t kMs = 1000000;

struct Part {
  uint64_t frames;
  double rate;
};

// Each case: a start, the parts appended in order, then (count, time) pairs.
TEST(StretchTimelineTest, MapsOutputCountsAtTheRateOfEachPart) {
  struct Case {
    const char* name;
    int32_t sampleRate;
    int64_t startTime;
    uint64_t startCount;
    std::vector<Part> parts;
    std::vector<std::pair<uint64_t, int64_t>> expected;
  };
  const std::vector<Case> cases = {
      {"one rate", 48000, 0, 0, {{48000, 1.0}}, {{0, 0}, {24000, 500 * kMs}, {48000, 1000 * kMs}}},
      {"double speed: a frame is two frames of media",
       48000,
       0,
       0,
       {{48000, 2.0}},
       {{12000, 500 * kMs}, {48000, 2000 * kMs}}},
      // 1 s of output at 1.0, 0.5 s at 2.0 (a second of media), 2 s at 0.5.
      {"1.0 -> 2.0 -> 0.5",
       48000,
       0,
       0,
       {{48000, 1.0}, {24000, 2.0}, {96000, 0.5}},
       {{48000, 1000 * kMs},
        {60000, 1500 * kMs},
        {72000, 2000 * kMs},
        {120000, 2500 * kMs},
        {168000, 3000 * kMs}}},
      {"a start after a seek, at a later output count",
       44100,
       10000 * kMs,
       441000,
       {{44100, 1.5}},
       {{441000, 10000 * kMs}, {441000 + 44100, 11500 * kMs}}},
      {"before the start: the start", 48000, 5000 * kMs, 1000, {{48000, 1.0}}, {{0, 5000 * kMs}}},
      {"past the end: on at the last rate",
       48000,
       0,
       0,
       {{48000, 1.0}, {48000, 0.25}},
       {{96000, 1250 * kMs}, {144000, 1500 * kMs}}},
      {"nothing appended: on at 1.0", 48000, 7 * kMs, 0, {}, {{48, 8 * kMs}}},
      {"the same rate appended twice runs on",
       48000,
       0,
       0,
       {{1000, 2.0}, {1000, 2.0}},
       {{2000, 83333333}, {1000, 41666667}}},
  };
  for (const Case& c : cases) {
    StretchTimeline timeline(c.sampleRate);
    timeline.Start(c.startTime, c.startCount);
    for (const Part& part : c.parts) ASSERT_TRUE(timeline.Append(part.frames, part.rate)) << c.name;
    for (const auto& [count, time] : c.expected) {
      EXPECT_EQ(timeline.MediaTimeAt(count), time) << c.name << " at " << count;
    }
  }
}

// At 1.0 the mapping is the sinks' own integer one (ScaledCount), to the ns,
// also for counts whose ns product overflows 64 bits.
TEST(StretchTimelineTest, RateOneMatchesTheUnstretchedClockExactly) {
  const uint64_t counts[] = {1, 7, 47999, 48001, 1ull << 40, (1ull << 62) + 3};
  StretchTimeline timeline(48000);
  timeline.Start(0, 0);
  ASSERT_TRUE(timeline.Append(std::numeric_limits<uint64_t>::max() / 2, 1.0));
  for (uint64_t count : counts) {
    EXPECT_EQ(timeline.MediaTimeAt(count), ClampToMediaTime(ScaledCount(count, 48000, 1000000000)))
        << count;
  }
}

// Times never step back as the count runs across many rate changes, and
// each boundary reads the same from both sides.
TEST(StretchTimelineTest, TimeIsContinuousAndMonotonicAcrossChanges) {
  StretchTimeline timeline(48000);
  timeline.Start(123 * kMs, 5);
  const double rates[] = {1.0, 2.0, 0.5, 4.0, 0.25, 1.5, 1.0};
  for (double rate : rates) ASSERT_TRUE(timeline.Append(4801, rate));
  int64_t last = timeline.MediaTimeAt(5);
  for (uint64_t count = 6; count < 5 + 7 * 4801 + 100; ++count) {
    const int64_t now = timeline.MediaTimeAt(count);
    ASSERT_GE(now, last) << count;
    // No more than one frame at the fastest rate.
    ASSERT_LE(now - last, int64_t{4} * 1000000000 / 48000 + 1) << count;
    last = now;
  }
}

// Sums saturate at kMaxMediaTime instead of wrapping to a negative time.
TEST(StretchTimelineTest, TimesSaturate) {
  StretchTimeline timeline(48000);
  timeline.Start(kMaxMediaTime - 1000 * kMs, 0);
  ASSERT_TRUE(timeline.Append(48000 * 10, 4.0));
  EXPECT_EQ(timeline.MediaTimeAt(48000 / 8), kMaxMediaTime - 1000 * kMs + 500 * kMs);
  EXPECT_EQ(timeline.MediaTimeAt(48000 * 5), kMaxMediaTime);  // inside the segment
  EXPECT_EQ(timeline.MediaTimeAt(48000 * 10), kMaxMediaTime);
  EXPECT_EQ(timeline.MediaTimeAt(std::numeric_limits<uint64_t>::max()), kMaxMediaTime);
  EXPECT_EQ(timeline.MediaTimeAt(0), kMaxMediaTime - 1000 * kMs);
  // The count saturates too: nothing past 2^64 - 1.
  ASSERT_TRUE(timeline.Append(std::numeric_limits<uint64_t>::max(), 1.0));
  EXPECT_EQ(timeline.EndCount(), std::numeric_limits<uint64_t>::max());
}

TEST(StretchTimelineTest, RefusesRatesThatAreNotPositiveAndFinite) {
  StretchTimeline timeline(48000);
  timeline.Start(0, 0);
  for (double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(timeline.Append(100, rate)) << rate;
  }
  EXPECT_EQ(timeline.EndCount(), 0u);
  EXPECT_EQ(timeline.SegmentCount(), 0u);
}

// Memory is bounded: played segments are dropped without changing the time
// of what is still to be heard, and a full timeline folds its oldest part.
TEST(StretchTimelineTest, DropsPlayedSegmentsAndStaysBounded) {
  StretchTimeline timeline(48000);
  timeline.Start(0, 0);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(timeline.Append(1000, i % 2 == 0 ? 1.0 : 2.0));
  const int64_t at5500 = timeline.MediaTimeAt(5500);
  const int64_t atEnd = timeline.MediaTimeAt(10000);
  timeline.DropBefore(5000);
  EXPECT_EQ(timeline.SegmentCount(), 5u);
  EXPECT_EQ(timeline.MediaTimeAt(5500), at5500);
  EXPECT_EQ(timeline.MediaTimeAt(10000), atEnd);
  timeline.DropBefore(10000);
  EXPECT_EQ(timeline.SegmentCount(), 0u);
  EXPECT_EQ(timeline.MediaTimeAt(10000), atEnd);
  EXPECT_EQ(timeline.MediaTimeAt(10480), atEnd + 20 * kMs);  // on at the last rate (2.0)

  // Twice the capacity of alternating rates, never dropped: the oldest
  // parts fold into the start, the newest keep their exact times (part i
  // covers 480 frames of 10 ms at 0.5 or 3.0: 5 or 30 ms of media).
  StretchTimeline full(48000);
  full.Start(0, 0);
  const size_t parts = 2 * StretchTimeline::kMaxSegments;
  std::vector<int64_t> boundary = {0};
  for (size_t i = 0; i < parts; ++i) {
    const bool slow = i % 2 == 0;
    ASSERT_TRUE(full.Append(480, slow ? 0.5 : 3.0));
    boundary.push_back(boundary.back() + (slow ? 5 : 30) * kMs);
  }
  EXPECT_EQ(full.SegmentCount(), StretchTimeline::kMaxSegments);
  const size_t kept = parts - StretchTimeline::kMaxSegments;
  for (size_t i = kept; i < parts; ++i) {
    EXPECT_EQ(full.MediaTimeAt(i * 480), boundary[i]) << "part " << i;
    EXPECT_EQ(full.MediaTimeAt(i * 480 + 240), (boundary[i] + boundary[i + 1]) / 2) << "part " << i;
  }
  EXPECT_EQ(full.MediaTimeAt(parts * 480), boundary[parts]);
  EXPECT_EQ(full.MediaTimeAt(0), boundary[kept]) << "folded: the start of what is kept";
}

}  // namespace

#include "media/SubtitleCueStore.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;

SubtitleCue Cue(int32_t track, uint64_t position, int64_t startMs, int64_t endMs,
                const char* text = "", int64_t passEndMs = -1) {
  SubtitleCue cue;
  cue.track = track;
  cue.position = position;
  cue.start = startMs * kMs;
  cue.end = endMs < 0 ? SubtitleCue::kOpenEnd : endMs * kMs;
  if (passEndMs >= 0) cue.passEnd = passEndMs * kMs;
  cue.text = text;
  return cue;
}

std::vector<std::string> Texts(const std::vector<SubtitleCue>& cues) {
  std::vector<std::string> texts;
  for (const SubtitleCue& cue : cues) texts.push_back(cue.text);
  return texts;
}

using Texts_ = std::vector<std::string>;

TEST(SubtitleCueStoreTest, ActiveCuesOfTheTrackInFileOrder) {
  SubtitleCueStore store;
  store.Add(Cue(0, 10, 100, 1000, "a"));
  store.Add(Cue(1, 11, 100, 1000, "other track"));
  store.Add(Cue(0, 20, 50, 500, "b"));  // starts earlier, comes later in the file
  store.Add(Cue(0, 30, 400, 400, "zero length"));
  // (time, expected) in increasing times: each Collect also drops what ended.
  const std::vector<std::pair<int64_t, Texts_>> steps = {
      {40, {}},          {50, {"b"}},  {100, {"a", "b"}}, {400, {"a", "b"}},
      {499, {"a", "b"}}, {500, {"a"}}, {999, {"a"}},      {1000, {}}};
  for (const auto& [ms, expected] : steps) {
    EXPECT_EQ(Texts(store.Collect(0, ms * kMs)), expected) << ms;
  }
  EXPECT_EQ(store.GetCount(), 0u);
}

TEST(SubtitleCueStoreTest, AnOpenCueLastsUntilTheNextOfItsTrackOrTheEnd) {
  SubtitleCueStore store;
  store.Add(Cue(0, 10, 100, -1, "open", 4000));
  store.Add(Cue(1, 15, 150, 160, "other track leaves it open"));
  EXPECT_EQ(store.Collect(0, 3999 * kMs).at(0).VisibleEnd(), 4000 * kMs);
  store.Add(Cue(0, 20, 300, -1, "last", 4000));
  std::vector<SubtitleCue> cues = store.Collect(0, 299 * kMs);
  ASSERT_EQ(Texts(cues), Texts_({"open"}));
  EXPECT_EQ(cues[0].VisibleEnd(), 300 * kMs);
  EXPECT_EQ(Texts(store.Collect(0, 300 * kMs)), Texts_({"last"}));
  EXPECT_EQ(Texts(store.Collect(0, 3999 * kMs)), Texts_({"last"}));
  EXPECT_TRUE(store.Collect(0, 4000 * kMs).empty());
  // Without a known end of the file an open cue stays on.
  store.Add(Cue(0, 30, 5000, -1, "no duration known"));
  EXPECT_EQ(Texts(store.Collect(0, INT64_MAX - 1)), Texts_({"no duration known"}));
}

TEST(SubtitleCueStoreTest, ABlockReadAgainIsHeldOnceAndAClearDropsAll) {
  SubtitleCueStore store;
  store.Add(Cue(0, 10, 100, 900, "a"));
  store.Add(Cue(0, 10, 100, 900, "a"));  // read again after a seek
  store.Add(Cue(0, 10, 5100, 5900, "a, next pass"));
  EXPECT_EQ(store.GetCount(), 2u);
  EXPECT_EQ(Texts(store.Collect(0, 100 * kMs)), Texts_({"a"}));
  store.Clear();
  EXPECT_EQ(store.GetCount(), 0u);
  store.SetGeneration(7);
  EXPECT_EQ(store.GetGeneration(), 7u);
}

// 10,000 cues read ahead of playback by a bounded span: what is kept stays
// bounded by that span, not by the file.
TEST(SubtitleCueStoreTest, ManyCuesKeepABoundedNumber) {
  SubtitleCueStore store;
  constexpr int kCues = 10000;
  constexpr int kReadAhead = 30;  // cues the reader is ahead of playback
  size_t most = 0;
  for (int i = 0; i < kCues; ++i) {
    store.Add(Cue(0, static_cast<uint64_t>(i), i * 10, i * 10 + 25));
    if (i >= kReadAhead) store.Collect(0, (i - kReadAhead) * 10 * kMs);
    most = std::max(most, store.GetCount());
  }
  EXPECT_LE(most, static_cast<size_t>(kReadAhead + 3));
}

// Cues that pile up beyond the cap (none ends) lose the first to end.
TEST(SubtitleCueStoreTest, BeyondTheCapTheFirstToEndGoes) {
  SubtitleCueStore store;
  for (size_t i = 0; i < SubtitleCueStore::kMaxCues + 100; ++i) {
    store.Add(Cue(0, i, 0, 100000 - static_cast<int64_t>(i)));
  }
  EXPECT_EQ(store.GetCount(), SubtitleCueStore::kMaxCues);
  std::vector<SubtitleCue> cues = store.Collect(0, 0);
  ASSERT_EQ(cues.size(), SubtitleCueStore::kMaxCues);
  // Each new cue pushed out the held one that ends first (the one before it).
  EXPECT_EQ(cues.front().position, 0u);
  EXPECT_EQ(cues[SubtitleCueStore::kMaxCues - 2].position, SubtitleCueStore::kMaxCues - 2);
  EXPECT_EQ(cues.back().position, SubtitleCueStore::kMaxCues + 99);
}

}  // namespace

// Seeks against the reference decode: every fixture of the seek matrix
// (codec, key frames every second or one only, Cues after the clusters,
// before them or none), a seek to a key frame, between key frames and late,
// issued 0 to 40 engine frames after playback starts, then played to the end.
// After every engine frame the picture the player shows must be the one
// ffmpeg decodes for its time (tests/media/expected/seek_*.bgra.txt). A seek
// that starts decoding anywhere but at a key frame, or on stale references,
// shows pictures that differ until the next key frame.
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PlaybackHarness.h"
#include "TestExpected.h"

namespace {

using test::PlaybackHarness;
using test::SinkKind;

constexpr int64_t kMs = 1000000;
constexpr int kFrameLimit = 600;  // 10 s of engine frames: beyond every fixture (3.2 s)

// Sanitizer builds run the offsets that have shown faults, and one target
// per fixture.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Engine frames played in PLAYING before the seek.
std::vector<int> Offsets() {
  if (kSanitized) return {0, 2, 6, 14, 20, 22, 40};
  std::vector<int> offsets;
  for (int n = 0; n <= 40; ++n) offsets.push_back(n);
  return offsets;
}

// Clusters start at 0, 1067 and 2133 ms in every fixture.
struct Encode {
  const char* name;   // seek_<name>_<layout>.webm, expected/seek_<name>.bgra.txt
  int64_t keyMs;      // a key frame (0 where it is the only one)
  int64_t betweenMs;  // between key frames, in a cluster that begins after the last one
  int64_t lateMs;     // in the last interval, whose cluster begins after its key frame
};

const Encode kEncodes[] = {
    {"vp8_keys1s", 1000, 1450, 2650},
    {"vp8_onekey", 0, 1450, 2650},
    {"vp9_keys1s", 1000, 1450, 2650},
    {"vp9_onekey", 0, 1450, 2650},
    {"vp9_alpha_keys1s", 1000, 1450, 2650},
    {"vp9_alpha_onekey", 0, 1450, 2650},
    {"av1_keys1s", 1000, 1450, 2650},
    {"av1_onekey", 0, 1450, 2650},
    // A new size at each key frame: 0, 1000 and 2000 ms; 0 and 1600 ms.
    {"vp9_sizes_keys1s", 1000, 1450, 2650},
    {"vp9_sizes_keys1600ms", 1600, 1100, 2650},
};

enum class Layout { kCuesEnd, kCuesFront, kNoCues };
enum class Target { kKey, kBetween, kLate };

struct MatrixCase {
  const Encode* encode;
  Layout layout;
  Target target;

  std::string File() const {
    static const char* const kSuffix[] = {"_cues_end", "_cues_front", "_no_cues"};
    return std::string("seek_") + encode->name + kSuffix[static_cast<int>(layout)] + ".webm";
  }
  int64_t TargetMs() const {
    return target == Target::kKey       ? encode->keyMs
           : target == Target::kBetween ? encode->betweenMs
                                        : encode->lateMs;
  }
  std::string Name() const {
    static const char* const kTarget[] = {"Key", "Between", "Late"};
    return File().substr(5, File().size() - 10) + "_" + kTarget[static_cast<int>(target)];
  }
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.Name(); }

std::vector<MatrixCase> MatrixCases() {
  std::vector<MatrixCase> cases;
  for (const Encode& encode : kEncodes) {
    for (Layout layout : {Layout::kCuesEnd, Layout::kCuesFront, Layout::kNoCues}) {
      for (Target target : {Target::kKey, Target::kBetween, Target::kLate}) {
        if (kSanitized && target != Target::kBetween) continue;
        cases.push_back({&encode, layout, target});
      }
    }
  }
  return cases;
}

// The reference pictures of one encode, by time.
class ReferencePictures {
 public:
  explicit ReferencePictures(const std::string& encode) {
    for (const auto& p : test::ReadExpectedBgra("seek_" + encode)) m_byMs[p.ptsMs] = p;
  }
  size_t Count() const { return m_byMs.size(); }

  // Empty when `frame` is the reference picture of its time, else what differs.
  std::string Differences(const VideoFrame& frame) const {
    auto found = m_byMs.find(frame.timestamp / kMs);
    if (frame.timestamp % kMs != 0 || found == m_byMs.end()) return "no reference picture then";
    const test::ExpectedBgra& want = found->second;
    std::ostringstream out;
    if (frame.width != want.width || frame.height != want.height) {
      out << "size " << frame.width << "x" << frame.height << ", reference " << want.width << "x"
          << want.height;
      return out.str();
    }
    // VideoFrame rows are packed: width * 4 bytes each.
    const uint32_t crc = test::Crc32(frame.pixels, size_t{frame.width} * frame.height * 4);
    if (crc == want.crc) return "";
    out << "BGRA CRC-32 " << std::hex << crc << ", reference " << want.crc << std::dec
        << "; mean RGBA";
    for (int i = 0; i < 4; ++i) out << (i ? " " : " (") << frame.averageColor[i];
    out << "), reference";
    for (int i = 0; i < 4; ++i) out << (i ? " " : " (") << want.mean[i];
    out << ")";
    return out.str();
  }

 private:
  std::map<int64_t, test::ExpectedBgra> m_byMs;
};

// Checks the front picture after each engine frame against the references;
// reports the first that differs, naming the playback and the picture's time.
class ShownPictures {
 public:
  ShownPictures(const ReferencePictures& references, std::string playback)
      : m_references(references), m_playback(std::move(playback)) {}

  bool Check(PlaybackHarness& player) {
    std::string differences;
    int64_t time = -1;
    player.WithFrontPicture([&](VideoFrame* frame) {
      // A picture is the same while it stays at the front (checked once).
      if (frame == nullptr || (frame == m_last && frame->timestamp == m_lastTime)) return;
      m_last = frame;
      m_lastTime = time = frame->timestamp;
      ++m_checked;
      differences = m_references.Differences(*frame);
    });
    if (differences.empty()) return true;
    ADD_FAILURE() << m_playback << ": the picture at " << time / kMs
                  << " ms is not the reference's: " << differences;
    return false;
  }
  // After a seek a reused frame may come back with the same time.
  void Forget() { m_last = nullptr; }
  int Checked() const { return m_checked; }

 private:
  const ReferencePictures& m_references;
  std::string m_playback;
  const VideoFrame* m_last = nullptr;
  int64_t m_lastTime = -1;
  int m_checked = 0;
};

int FailureParts() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// One playback with its picture checks; every step stops at the first failure.
class CheckedPlayback {
 public:
  CheckedPlayback(const ReferencePictures& references, const std::string& playback)
      : m_shown(references, playback), m_parts(FailureParts()) {}

  // Plays `file` from the start. With `download`, it arrives through a
  // DownloadStream fed up to the last cluster's last block: the reader has
  // then read neither that block nor the Cues after it.
  void Open(const std::string& file, bool download) {
    if (!download) return m_player.OpenFile(file, SinkKind::None);
    m_file = test::ReadMedia(file);
    m_held = test::ReadClusterLayout(m_file).lastBlock;
    ASSERT_GT(m_held, 0u) << file;
    std::vector<int64_t> times;
    for (const auto& packet : test::ReadWebm(file).videoPackets) times.push_back(packet.timestamp);
    m_player.OpenDownload(times, SinkKind::None);
    m_player.Download().Feed(m_file.data(), m_held);
  }
  // Up to `bytes` more of a download; it finishes with its last byte.
  void FeedMore(size_t bytes = SIZE_MAX) {
    if (m_file.empty() || m_held == m_file.size()) return;
    const size_t count = std::min(bytes, m_file.size() - m_held);
    m_player.Download().Feed(m_file.data() + m_held, count);
    m_held += count;
    if (m_held == m_file.size()) m_player.Download().Finish();
  }
  bool Step() {
    m_player.Step();
    return FailureParts() == m_parts && m_shown.Check(m_player);
  }
  bool StepUntil(State state) {
    for (int i = 0; i < kFrameLimit && m_player.C().GetState() != state; ++i) {
      if (!Step()) return false;
    }
    EXPECT_EQ(m_player.C().GetState(), state);
    return m_player.C().GetState() == state;
  }
  void Seek(int64_t target) {
    m_shown.Forget();
    m_player.Seek(target);
  }
  void PlayFromKeyFrame(int64_t target) {
    m_shown.Forget();
    m_player.C().PlayFrom(target, false);
  }
  PlaybackHarness& Player() { return m_player; }
  const ShownPictures& Shown() const { return m_shown; }
  bool Failed() const { return FailureParts() != m_parts; }

 private:
  PlaybackHarness m_player;
  ShownPictures m_shown;
  const int m_parts;
  test::Bytes m_file;
  size_t m_held = 0;
};

class SeekMatrixTest : public test::TrackedLeakCheck {
 protected:
  void TearDown() override {
    vesk_host::SetManualClock(false);
    test::TrackedLeakCheck::TearDown();
  }
};

class SeekMatrix : public SeekMatrixTest, public ::testing::WithParamInterface<MatrixCase> {
 protected:
  // A fresh playback: `offset` engine frames in PLAYING, the seek, the end.
  // Returns whether it passed.
  bool PlayAndSeek(const ReferencePictures& references, int offset) {
    const MatrixCase& c = GetParam();
    std::ostringstream name;
    name << c.File() << ", seek to " << c.TargetMs() << " ms " << offset
         << " engine frames into PLAYING";
    SCOPED_TRACE(name.str());
    CheckedPlayback playback(references, name.str());
    // Cues after the clusters: the seek comes before the reader has read them.
    playback.Open(c.File(), c.layout == Layout::kCuesEnd);
    if (playback.Failed() || !playback.StepUntil(PLAYING)) return false;
    for (int i = 0; i < offset; ++i) {
      if (!playback.Step()) return false;
    }
    EXPECT_EQ(playback.Player().C().GetState(), PLAYING);
    const int checkedBefore = playback.Shown().Checked();
    playback.Seek(c.TargetMs() * kMs);
    playback.FeedMore();
    if (!playback.StepUntil(DONE)) return false;
    EXPECT_GT(playback.Shown().Checked(), checkedBefore) << "no picture after the seek";
    return !playback.Failed();
  }
};

TEST_P(SeekMatrix, ShowsTheReferencePicturesAfterTheSeek) {
  const MatrixCase& c = GetParam();
  const ReferencePictures references(c.encode->name);
  ASSERT_EQ(references.Count(), test::ReadWebm(c.File()).videoPackets.size()) << c.File();
  std::string failed;
  for (int offset : Offsets()) {
    if (!PlayAndSeek(references, offset)) failed += " " + std::to_string(offset);
  }
  EXPECT_EQ(failed, "") << "offsets that failed";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SeekMatrix, ::testing::ValuesIn(MatrixCases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                           return info.param.Name();
                         });

// The latest key frame at or before `targetMs` of an encode (ns): one only,
// or one every 1600 ms, or every second.
int64_t KeyFrameAtOrBefore(const std::string& encode, int64_t targetMs) {
  if (encode.find("onekey") != std::string::npos) return 0;
  const int64_t intervalMs = encode.find("keys1600ms") != std::string::npos ? 1600 : 1000;
  return targetMs / intervalMs * intervalMs * kMs;
}

// A key frame seek (PlayFrom, not exact) lands on the latest key frame at or
// before the target, also where the repositioning finds an earlier one in
// the same cluster, and plays the reference pictures from there to the end.
TEST_P(SeekMatrix, AKeyFrameSeekStartsAtTheLatestKeyFrame) {
  const MatrixCase& c = GetParam();
  const ReferencePictures references(c.encode->name);
  const int64_t key = KeyFrameAtOrBefore(c.encode->name, c.TargetMs());
  for (int offset : {0, 6, 20}) {
    SCOPED_TRACE(c.File() + ", " + std::to_string(offset) + " engine frames into PLAYING");
    CheckedPlayback playback(references, c.File());
    playback.Open(c.File(), c.layout == Layout::kCuesEnd);
    if (playback.Failed() || !playback.StepUntil(PLAYING)) continue;
    bool ok = true;
    for (int i = 0; i < offset && ok; ++i) ok = playback.Step();
    if (!ok) continue;
    playback.PlayFromKeyFrame(c.TargetMs() * kMs);
    playback.FeedMore();
    if (!playback.StepUntil(PLAYING)) continue;
    int64_t first = -1;
    playback.Player().WithFrontPicture([&](VideoFrame* frame) {
      if (frame != nullptr) first = frame->timestamp;
    });
    EXPECT_EQ(first, key);
    EXPECT_EQ(playback.Player().C().GetMediaTime(), key);
    playback.StepUntil(DONE);
  }
}

// A few seeks the matrix does not make, each played to the end against the
// references.
struct SeekCase {
  const char* name;
  const char* encode;  // of the references
  const char* file;
  int64_t firstMs;
  int64_t secondMs;  // -1: none
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekCases : public SeekMatrixTest, public ::testing::WithParamInterface<SeekCase> {
 protected:
  // Plays `c.file` (Cues at the end: a download held back as in the
  // matrix) for 10 engine frames.
  bool Start(CheckedPlayback& playback) {
    const std::string file = GetParam().file;
    playback.Open(file, file.find("_cues_end") != std::string::npos);
    if (playback.Failed() || !playback.StepUntil(PLAYING)) return false;
    for (int i = 0; i < 10; ++i) {
      if (!playback.Step()) return false;
    }
    return true;
  }
};

using QuickSeeks = SeekCases;

// The second seek comes as soon as playback has resumed at the first target
// (0 engine frames later) or a few frames after: only the second target's
// pictures show from then on.
TEST_P(QuickSeeks, ShowOnlyTheSecondTargetsPictures) {
  const SeekCase& c = GetParam();
  const ReferencePictures references(c.encode);
  for (int between : {0, 1, 3}) {
    const std::string name =
        std::string(c.file) + ", " + std::to_string(between) + " frames between";
    SCOPED_TRACE(name);
    CheckedPlayback playback(references, name);
    if (!Start(playback)) continue;
    playback.Seek(c.firstMs * kMs);
    playback.FeedMore();
    // A seek is taken only once the last one has been answered (in PLAYING).
    if (!playback.StepUntil(PLAYING)) continue;
    bool ok = true;
    for (int i = 0; i < between && ok; ++i) ok = playback.Step();
    if (!ok) continue;
    playback.Seek(c.secondMs * kMs);
    const int checkedBefore = playback.Shown().Checked();
    if (!playback.StepUntil(DONE)) continue;
    EXPECT_GT(playback.Shown().Checked(), checkedBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuickSeeks,
    ::testing::Values(
        SeekCase{"Vp9Back", "vp9_onekey", "seek_vp9_onekey_no_cues.webm", 2650, 1450},
        SeekCase{"Vp9Forward", "vp9_keys1s", "seek_vp9_keys1s_cues_front.webm", 1100, 2650},
        SeekCase{"Av1Back", "av1_onekey", "seek_av1_onekey_cues_front.webm", 2650, 1450},
        SeekCase{"Vp8CuesAtTheEnd", "vp8_onekey", "seek_vp8_onekey_cues_end.webm", 1450, 2650}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

using PausedSeek = SeekCases;

// A seek while paused shows the target's picture and holds it (the clock
// stays at the target) until playback resumes.
TEST_P(PausedSeek, ShowsTheTargetsPictureAndHoldsIt) {
  const SeekCase& c = GetParam();
  const ReferencePictures references(c.encode);
  CheckedPlayback playback(references, c.file);
  ASSERT_TRUE(Start(playback));
  VideoController& controller = playback.Player().C();
  controller.Pause();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(playback.Step());
  playback.Seek(c.firstMs * kMs);
  playback.FeedMore();
  ASSERT_TRUE(playback.StepUntil(PLAYING));
  const int64_t shown = playback.Player().FrontPicture();
  EXPECT_GE(shown, c.firstMs * kMs);
  EXPECT_LT(shown, (c.firstMs + 67) * kMs);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(playback.Step());
  EXPECT_EQ(controller.GetMediaTime(), c.firstMs * kMs);
  EXPECT_EQ(playback.Player().FrontPicture(), shown);
  controller.Resume();
  ASSERT_TRUE(playback.StepUntil(DONE));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PausedSeek,
    ::testing::Values(SeekCase{"Vp9", "vp9_keys1s", "seek_vp9_keys1s_cues_front.webm", 1450, -1},
                      SeekCase{"Vp9AlphaNoCues", "vp9_alpha_onekey",
                               "seek_vp9_alpha_onekey_no_cues.webm", 2650, -1},
                      SeekCase{"Av1CuesAtTheEnd", "av1_keys1s", "seek_av1_keys1s_cues_end.webm",
                               1450, -1}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

using StalledDownloadSeek = SeekCases;

// The download stalls before its last picture: playback buffers once the
// pictures that arrived have been shown. A seek then, back into what has
// arrived, plays on from the target while the rest trickles in, 64 bytes an
// engine frame.
TEST_P(StalledDownloadSeek, PlaysOnFromTheTargetAsTheRestArrives) {
  const SeekCase& c = GetParam();
  const ReferencePictures references(c.encode);
  CheckedPlayback playback(references, c.file);
  playback.Open(c.file, true);
  ASSERT_TRUE(playback.StepUntil(PLAYING));
  ASSERT_TRUE(playback.StepUntil(BUFFERING));
  playback.Seek(c.firstMs * kMs);
  const int checkedBefore = playback.Shown().Checked();
  for (int i = 0; i < kFrameLimit && playback.Player().C().GetState() != DONE; ++i) {
    playback.FeedMore(64);
    ASSERT_TRUE(playback.Step());
  }
  EXPECT_EQ(playback.Player().C().GetState(), DONE);
  EXPECT_GT(playback.Shown().Checked(), checkedBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledDownloadSeek,
    ::testing::Values(
        SeekCase{"Vp9OneKeyBack", "vp9_onekey", "seek_vp9_onekey_cues_end.webm", 1450, -1},
        SeekCase{"Vp8OneKeyBack", "vp8_onekey", "seek_vp8_onekey_cues_end.webm", 1450, -1},
        SeekCase{"Vp9LastInterval", "vp9_keys1s", "seek_vp9_keys1s_cues_end.webm", 2900, -1}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

}  // namespace

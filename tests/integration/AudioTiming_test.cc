// The reader and an audio decoder together, on real files: the PCM of every
// loop pass is the first pass's, sample for sample, and after a seek the
// samples for a media time are those of a decode from the start; every
// block's timestamp is the media time of its first sample.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MediaFixtures.h"
#include "PcmDecoderFixture.h"
#include "TestSupport.h"
#include "decode/audio/IAudioDecoder.h"
#include "demux/IVideoContainerParser.h"
#include "streams/MemoryStream.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

using test::PcmBlock;

// Media time of sample frame `frames` counted from `start`, at `rate`.
int64_t TimeAt(int64_t start, uint64_t frames, int32_t rate) {
  return start + static_cast<int64_t>(static_cast<__int128>(frames) * kSecond / rate);
}

// The blocks after the start marker that opens `blocks` follow on without a
// gap: each one's timestamp is the marker's time plus `skew` plus the
// samples before it (within the 1 ms of the file's timestamps).
void ExpectContiguousTimes(const std::vector<PcmBlock>& blocks, int32_t rate, int64_t skew = 0) {
  ASSERT_FALSE(blocks.empty());
  ASSERT_TRUE(blocks[0].IsStartMarker());
  uint64_t frames = 0;
  for (size_t i = 1; i < blocks.size(); ++i) {
    ASSERT_FALSE(blocks[i].IsStartMarker()) << "block " << i;
    EXPECT_NEAR(blocks[i].timestamp, TimeAt(blocks[0].timestamp + skew, frames, rate), kMs)
        << "block " << i << " at sample frame " << frames;
    frames += blocks[i].sampleCount;
  }
}

class AudioTimingTest : public test::TrackedLeakCheck {
 protected:
  void Create(const std::string& file, bool loop) {
    m_stream = std::make_unique<MemoryStream>(test::ReadMedia(file));
    m_parser = CreateVideoContainerParser(m_stream.get(), ParserFlags_Audio, 0, loop).release();
    ASSERT_NE(m_parser, nullptr);
    ASSERT_TRUE(test::Eventually(
        [&] { return m_parser->IsMetadataReady() || m_parser->GetError() != ParserError::kNone; }));
    ASSERT_TRUE(m_parser->IsMetadataReady());
    m_decoder =
        CreateAudioDecoder(m_parser->GetAudioMetadata(), m_parser->GetAudioPacketQueue()).release();
    ASSERT_NE(m_decoder, nullptr);
    ASSERT_EQ(m_decoder->GetError(), AudioDecoderError::kNone);
    m_rate = m_decoder->GetOutputMetadata()->sampleRate;
    m_channels = m_decoder->GetOutputMetadata()->channels;
  }
  void Destroy() {
    if (m_parser != nullptr) m_parser->CloseQueues();
    delete m_decoder;
    m_decoder = nullptr;
    delete m_parser;
    m_parser = nullptr;
    m_stream.reset();
  }
  void TearDown() override {
    Destroy();
    test::TrackedLeakCheck::TearDown();
  }

  FrameQueue<PcmFrame, CountLimit>& Output() { return *m_decoder->GetFrameQueue(); }
  static PcmBlock Copy(const PcmFrame& f) {
    return {f.timestamp, f.channels, f.sampleCount,
            std::vector<int16_t>(f.samples, f.samples + size_t{f.channels} * f.sampleCount)};
  }
  // Every block until the output is finished.
  std::vector<PcmBlock> TakeAll() {
    std::vector<PcmBlock> blocks;
    test::DrainUntilFinished(Output(),
                             [&](OwnedFrame<PcmFrame> f) { blocks.push_back(Copy(*f.Get())); });
    return blocks;
  }
  // Blocks until they hold at least `frames` sample frames (loop mode).
  std::vector<PcmBlock> TakeFrames(uint64_t frames) {
    std::vector<PcmBlock> blocks;
    uint64_t taken = 0;
    while (taken < frames) {
      OwnedFrame<PcmFrame> f = Output().Pop();
      if (!f) break;
      blocks.push_back(Copy(*f.Get()));
      taken += f->sampleCount;
    }
    return blocks;
  }
  // The whole file decoded from the start without loop mode.
  std::vector<PcmBlock> DecodeFromTheStart(const std::string& file) {
    Create(file, false);
    std::vector<PcmBlock> blocks = TakeAll();
    Destroy();
    return blocks;
  }

  std::unique_ptr<HostStream> m_stream;
  IVideoContainerParser* m_parser = nullptr;
  IAudioDecoder* m_decoder = nullptr;
  int32_t m_rate = 0;
  uint32_t m_channels = 0;
};

std::vector<int16_t> Samples(const std::vector<PcmBlock>& blocks) {
  std::vector<int16_t> all;
  for (const PcmBlock& b : blocks) all.insert(all.end(), b.samples.begin(), b.samples.end());
  return all;
}

class AudioLoopTest : public AudioTimingTest, public ::testing::WithParamInterface<const char*> {};

// Three passes in loop mode: each one is the decode from the start again (the
// Opus pre-skip dropped again, the DiscardPadding at each end, Vorbis primed
// again), and each plays at its own time: the blocks stand to the samples
// played before them as in the first pass (Opus: at their times; Vorbis: its
// blocks' times run a quarter block ahead of their samples from the start
// on), with silence where a pass's samples end before the next pass's time
// (Opus: ffmpeg's Duration includes the CodecDelay) or the next pass's first
// samples cut where they end after it.
TEST_P(AudioLoopTest, EveryPassPlaysLikeTheFirstAtItsTime) {
  const std::vector<PcmBlock> single = DecodeFromTheStart(GetParam());
  ASSERT_GE(single.size(), 2u);
  const std::vector<int16_t> first = Samples(single);
  const int64_t skew = single[1].timestamp - single[0].timestamp;
  Create(GetParam(), true);
  const int64_t passOffset = m_parser->GetDuration();  // what each pass adds
  ASSERT_GT(passOffset, 0);
  std::vector<PcmBlock> looped;
  do {
    OwnedFrame<PcmFrame> f = Output().Pop();
    ASSERT_TRUE(f);
    looped.push_back(Copy(*f.Get()));
  } while (looped.back().timestamp < 3 * passOffset);
  ExpectContiguousTimes(looped, m_rate, skew);
  // Each block to the pass whose time it has reached (less 1 ms of rounding).
  std::vector<int16_t> passes[3];
  for (size_t i = 1; i + 1 < looped.size(); ++i) {
    const auto pass = static_cast<size_t>((looped[i].timestamp + kMs) / passOffset);
    ASSERT_LT(pass, 3u) << "block " << i;
    passes[pass].insert(passes[pass].end(), looped[i].samples.begin(), looped[i].samples.end());
  }
  const size_t most = 20 * kMs * m_rate / kSecond * m_channels;  // of silence or cut
  for (size_t pass = 0; pass < 3; ++pass) {
    const std::vector<int16_t>& got = passes[pass];
    if (got.size() >= first.size()) {
      EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin())) << "pass " << pass;
      const size_t silence = got.size() - first.size();
      EXPECT_LE(silence, most) << "pass " << pass;
      EXPECT_TRUE(
          std::all_of(got.begin() + first.size(), got.end(), [](int16_t v) { return v == 0; }))
          << "pass " << pass << " ends in " << silence / m_channels << " sample frames of silence";
    } else {
      const size_t cut = first.size() - got.size();
      EXPECT_GT(pass, 0u) << "the first pass is played whole";
      EXPECT_LE(cut, most) << "pass " << pass;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), first.begin() + cut))
          << "pass " << pass << " less its first " << cut / m_channels << " sample frames";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, AudioLoopTest,
                         ::testing::Values("opus_trimmed.webm", "opus_mono.webm", "vp8_opus.webm",
                                           "audio_only.webm", "vp8_vorbis.webm"));

}  // namespace

namespace {

struct SeekCase {
  const char* file;
  int64_t target;
};
void PrintTo(const SeekCase& c, std::ostream* os) {
  *os << c.file << " at " << c.target / kMs << " ms";
}
class AudioSeekTest : public AudioTimingTest, public ::testing::WithParamInterface<SeekCase> {};

// After a seek the blocks follow on from the start marker, and their samples
// are the end of a decode from the start (the decoder converged on the
// pre-roll), within one unit, which has them at the time of the first block
// after the marker (both decodes' blocks are timed by their first samples,
// however a decoder cuts them; the files' timestamps are whole milliseconds:
// a sample frame is placed only to within 1 ms by them).
TEST_P(AudioSeekTest, SamplesAfterASeekAreThoseOfTheDecodeFromTheStart) {
  const std::vector<PcmBlock> whole = DecodeFromTheStart(GetParam().file);
  ExpectContiguousTimes(whole, m_rate);
  ASSERT_EQ(whole[0].timestamp, 0);
  const std::vector<int16_t> reference = Samples(whole);
  Create(GetParam().file, false);
  test::DrainUntilFinished(Output(), [](OwnedFrame<PcmFrame>) {});
  const int64_t target = GetParam().target;
  m_parser->Seek(target);
  std::vector<PcmBlock> after;
  ASSERT_TRUE(
      test::Eventually([&] { return m_decoder->CatchUpWithSeek(m_parser->GetSeekCount()); }));
  after = TakeAll();
  ExpectContiguousTimes(after, m_rate);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[1].timestamp, after[0].timestamp);
  // From the first packet at or after the target: its first sample lies at
  // most the CodecDelay (6.5 ms) and 1 ms of rounding before the target.
  EXPECT_GE(after[0].timestamp, target - 7500 * 1000);
  EXPECT_LT(after[0].timestamp, target + 20 * kMs);
  // Both end with the same sample: the samples after the seek are the end
  // of the decode from the start, which has them at their first block's
  // time (within the 1 ms of rounding).
  const std::vector<int16_t> pcm = Samples(after);
  ASSERT_LT(pcm.size(), reference.size());
  const size_t from = (reference.size() - pcm.size()) / m_channels;
  EXPECT_NEAR(TimeAt(0, from, m_rate), after[0].timestamp, kMs);
  int worst = 0;
  for (size_t j = 0; j < pcm.size(); ++j) {
    worst = std::max(worst, std::abs(pcm[j] - reference[from * m_channels + j]));
  }
  EXPECT_LE(worst, 1) << "largest difference to the decode from the start";
}

INSTANTIATE_TEST_SUITE_P(Files, AudioSeekTest,
                         ::testing::Values(SeekCase{"opus_mono.webm", 300 * kMs},
                                           SeekCase{"opus_mono.webm", 510 * kMs},
                                           SeekCase{"opus_51.webm", 400 * kMs},
                                           SeekCase{"opus_trimmed.webm", 200 * kMs}));

}  // namespace

// The reader and an audio decoder together, on real files: the PCM of every
// loop pass is the first pass's, sample for sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode/IAudioDecoder.h"
#include "demux/IVideoContainerParser.h"
#include "MediaFixtures.h"
#include "streams/MemoryStream.h"
#include "TestSupport.h"

namespace {


// A delivered PCM block, copied out of the decoder's pool.
struct PcmBlock {
  int64_t timestamp;
  uint32_t channels;
  uint32_t sampleCount;
  std::vector<int16_t> samples;
  bool IsStartMarker() const { return channels == 0 && sampleCount == 0; }
};

class AudioTimingTest : public test::TrackedLeakCheck {
 protected:
  void Create(const std::string& file, bool loop) {
    m_stream = std::make_unique<MemoryStream>(test::ReadMedia(file));
    m_parser = CreateVideoContainerParser(m_stream.get(), ParserFlags_Audio, 0, loop).release();
    ASSERT_NE(m_parser, nullptr);
    ASSERT_TRUE(test::Eventually([&] {
      return m_parser->IsMetadataReady() || m_parser->GetError() != ParserError::kNone;
    }));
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
    test::DrainUntilFinished(Output(), [&](OwnedFrame<PcmFrame> f) { blocks.push_back(Copy(*f.Get())); });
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

uint64_t FrameCount(const std::vector<PcmBlock>& blocks) {
  uint64_t frames = 0;
  for (const PcmBlock& b : blocks) frames += b.sampleCount;
  return frames;
}

class AudioLoopTest : public AudioTimingTest, public ::testing::WithParamInterface<const char*> {};

// Three passes in loop mode: each one is the decode from the start again, its
// samples equal to the first pass's (the Opus pre-skip dropped again, the
// DiscardPadding at each end), its blocks at the first pass's times shifted
// by the pass offset.
TEST_P(AudioLoopTest, EveryPassPlaysLikeTheFirst) {
  const std::vector<PcmBlock> single = DecodeFromTheStart(GetParam());
  const uint64_t passFrames = FrameCount(single);
  ASSERT_GT(passFrames, 0u);
  Create(GetParam(), true);
  const int64_t passOffset = m_parser->GetDuration();  // what each pass adds
  ASSERT_GT(passOffset, 0);
  std::vector<PcmBlock> looped = TakeFrames(3 * passFrames);
  ASSERT_FALSE(looped.empty());
  EXPECT_TRUE(looped[0].IsStartMarker());
  // Each block to the pass its first sample is in; its time less the passes
  // before it, with its size, as for the single pass.
  using Layout = std::vector<std::pair<int64_t, uint32_t>>;
  auto layoutOf = [](const std::vector<PcmBlock>& blocks, size_t from, int64_t offset) {
    Layout layout;
    for (size_t i = from; i < blocks.size(); ++i) {
      layout.push_back({blocks[i].timestamp - offset, blocks[i].sampleCount});
    }
    return layout;
  };
  std::vector<PcmBlock> passBlocks[3];
  uint64_t at = 0;
  for (size_t i = 1; i < looped.size(); ++i) {
    ASSERT_FALSE(looped[i].IsStartMarker()) << "block " << i;
    const uint64_t pass = at / passFrames;
    if (pass >= 3) break;
    passBlocks[pass].push_back(looped[i]);
    at += looped[i].sampleCount;
  }
  std::vector<int16_t> passes[3];
  const Layout expected = layoutOf(single, 1, 0);
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(layoutOf(passBlocks[pass], 0, pass * passOffset), expected) << "pass " << pass;
    passes[pass] = Samples(passBlocks[pass]);
  }
  const std::vector<int16_t> first = Samples(single);
  ASSERT_EQ(passes[0], first);
  EXPECT_TRUE(passes[1] == first) << "the second pass differs from the first";
  EXPECT_TRUE(passes[2] == first) << "the third pass differs from the first";
}

INSTANTIATE_TEST_SUITE_P(Files, AudioLoopTest,
                         ::testing::Values("opus_trimmed.webm", "opus_mono.webm",
                                           "audio_only.webm"));

}  // namespace

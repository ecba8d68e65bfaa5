#include "decode/audio/OpusDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <opus/opus.h>

#include "PcmDecoderFixture.h"
#include "TestExpected.h"
#include "TestSupport.h"
#include "TestWebmReader.h"
#include "VeskHost.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr uint32_t kPacketSamples = 960;  // the fixtures' 20 ms packets

using Block = test::PcmBlock;
using test::LiveBlocks;

class OpusDecoderTest : public test::PcmDecoderFixture<OpusDecoder> {
 protected:
  void CheckLoaded() override { ASSERT_EQ(m_media.audio.codec, AudioCodec::Opus); }
  // Replaces the OpusHead by `bytes`.
  void SetHead(const std::vector<uint8_t>& bytes) {
    m_metadata.setupData[0].Assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  std::vector<uint8_t> Head() const {
    const CodecInitializationData& head = m_metadata.setupData[0];
    return std::vector<uint8_t>(head.data, head.data + head.size);
  }
  uint32_t PreSkip() const { return Head()[10] | (Head()[11] << 8); }
  // Queues the clip's packets `passes` times, each pass `shift` after the one
  // before and flagged as a loop pass from the second on, then the end.
  void PushPasses(int passes, int64_t shift) {
    for (int pass = 0; pass < passes; ++pass) {
      for (size_t i = 0; i < m_media.audioPackets.size(); ++i) {
        test::PacketData packet = m_media.audioPackets[i];
        packet.timestamp += pass * shift;
        packet.startsLoopPass = pass > 0 && i == 0;
        m_packets.Push(new test::Packet(packet));
      }
    }
    m_packets.SetFinished();
  }
  // Where packets first..end-1 of 20 ms begin (sample frame since the start
  // marker, media time) when `first` is the first after the marker and
  // yields `firstSamples`.
  std::map<uint64_t, int64_t> PacketStarts(size_t first, size_t end, uint64_t firstSamples) const {
    std::map<uint64_t, int64_t> starts = {
        {0, std::max<int64_t>(0, Ts(first) - m_metadata.codecDelay)}};
    for (size_t i = first + 1; i < end; ++i) {
      starts[firstSamples + (i - first - 1) * kPacketSamples] = Ts(i) - m_metadata.codecDelay;
    }
    return starts;
  }
};

// The largest difference between `pcm` and ffmpeg's decode (every step-th
// sample frame), both in WAVE channel order.
int WorstDifference(const std::vector<int16_t>& pcm, const test::ExpectedPcm& expected) {
  const uint32_t channels = expected.channels;
  const uint64_t frames = pcm.size() / channels;
  int worst = 0;
  for (size_t k = 0; k * expected.step < frames && (k + 1) * channels <= expected.samples.size();
       ++k) {
    for (uint32_t c = 0; c < channels; ++c) {
      int got = pcm[k * expected.step * channels + c];
      int want = expected.samples[k * channels + c];
      worst = std::max(worst, std::abs(got - want));
    }
  }
  return worst;
}

class OpusFixtureTest : public OpusDecoderTest,
                        public ::testing::WithParamInterface<const char*> {};

// The PCM equals ffmpeg's libopus decode within one unit, as many sample
// frames as it (the pre-skip dropped at the start, the DiscardPadding at the
// end); a start marker with the first packet's time comes first; every later
// block carries the time of its first sample: that of the packet it begins
// with less the CodecDelay (the pre-skip's 6.5 ms).
TEST_P(OpusFixtureTest, PcmMatchesTheReferenceDecode) {
  Open(GetParam());
  std::vector<Block> blocks = DecodeWhole();
  ASSERT_FALSE(blocks.empty());
  EXPECT_TRUE(blocks[0].IsStartMarker());
  EXPECT_EQ(blocks[0].timestamp, Ts(0));
  ASSERT_EQ(m_metadata.codecDelay, 6500 * 1000);
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].timestamp, Ts(0));
  for (size_t i = 1; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].channels, m_metadata.channels) << "block " << i;
  }
  test::ExpectedPcm expected = test::ReadExpectedPcm(GetParam());
  ASSERT_EQ(expected.channels, m_metadata.channels);
  ASSERT_FALSE(expected.samples.empty());
  std::vector<int16_t> pcm = Samples(blocks);
  EXPECT_EQ(pcm.size() / expected.channels, expected.frames);
  ExpectBlocksBeginAtPackets(
      blocks, 1, PacketStarts(0, m_media.audioPackets.size(), kPacketSamples - PreSkip()),
      expected.frames);
  EXPECT_LE(WorstDifference(pcm, expected), 1) << "largest difference to the reference";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OpusFixtureTest,
                         ::testing::Values("opus_mono", "vp8_opus", "opus_trimmed", "opus_51",
                                           "vp9_opus_default"));

// The first packet gives its samples less the pre-skip; so does the first
// packet again after a seek back to the start, while a packet further in
// gives all of its samples.
TEST_F(OpusDecoderTest, ThePreSkipIsDroppedWheneverDecodingStartsAtTheStreamStart) {
  Open("opus_mono");
  const uint32_t preSkip = Head()[10] | (Head()[11] << 8);
  ASSERT_GT(preSkip, 0u);
  Push(0);
  m_packets.Push(test::Packet::FlushMarker(Ts(0), 1));
  Push(0);
  m_packets.Push(test::Packet::FlushMarker(Ts(20), 2));
  Push(20);
  m_packets.SetFinished();
  ASSERT_TRUE(test::Eventually([&] { return m_decoder->CatchUpWithSeek(2); }));
  std::vector<Block> blocks = DrainUntilFinished();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(blocks[0].IsStartMarker());
  EXPECT_EQ(blocks[1].sampleCount, kPacketSamples);
  Close();

  m_packets.Flush();
  Start();
  Push(0);
  m_packets.Push(test::Packet::FlushMarker(Ts(0), 1));
  Push(0);
  m_packets.SetFinished();
  ASSERT_TRUE(test::Eventually([&] { return m_decoder->CatchUpWithSeek(1); }));
  blocks = DrainUntilFinished();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].sampleCount, kPacketSamples - preSkip);
  EXPECT_EQ(blocks[1].timestamp, Ts(0));
}

// A laced packet: its samples are those of the chunks as packets of their
// own, and a block that begins inside it is timed by its first sample: the
// packet's time less the CodecDelay plus the chunks before it. Its twelve
// chunks are more than one gathered block holds, so blocks begin inside it.
TEST_F(OpusDecoderTest, EachChunkOfALacedPacketIsTimedByItsFirstSample) {
  Open("opus_mono");
  constexpr size_t kChunks = 12;
  PushRange(0, kChunks + 1);
  m_packets.SetFinished();
  const std::vector<Block> apart = DrainUntilFinished();
  Close();
  test::PacketData laced = m_media.audioPackets[1];
  for (size_t i = 2; i <= kChunks; ++i) laced.chunks.push_back(m_media.audioPackets[i].chunks[0]);
  m_packets.Flush();
  Start();
  Push(0);
  m_packets.Push(new test::Packet(laced));
  m_packets.SetFinished();
  const std::vector<Block> together = DrainUntilFinished();
  ASSERT_GE(together.size(), 2u);
  ASSERT_TRUE(together[0].IsStartMarker());
  EXPECT_EQ(Samples(together), Samples(apart));
  const int64_t chunk = OpusDecoder::DurationOf(kPacketSamples);
  EXPECT_EQ(chunk, 20 * kMs);
  const uint64_t first = kPacketSamples - PreSkip();  // packet 0's
  std::map<uint64_t, int64_t> starts = {{0, Ts(0)}};
  for (size_t i = 0; i < kChunks; ++i) {
    starts[first + i * kPacketSamples] =
        Ts(1) - m_metadata.codecDelay + static_cast<int64_t>(i) * chunk;
  }
  ExpectBlocksBeginAtPackets(together, 1, starts, first + kChunks * kPacketSamples);
  size_t inside = 0;  // blocks that begin after the laced packet's first chunk
  uint64_t at = 0;
  for (size_t i = 1; i < together.size(); ++i) {
    inside += at > first ? 1 : 0;
    at += together[i].sampleCount;
  }
  EXPECT_GT(inside, 0u);
}

// The trimmed clip's samples end short of its last packet's end by its
// DiscardPadding; without the padding they keep every sample of it.
TEST_F(OpusDecoderTest, DiscardPaddingTrimsTheEndOfItsPacket) {
  Load("opus_trimmed");
  test::PacketData& last = m_media.audioPackets.back();
  ASSERT_GT(last.discardPadding, 0);
  const int64_t padding = last.discardPadding;
  std::vector<int16_t> pcm[2];  // with the padding, without
  for (int64_t kept : {padding, int64_t{0}}) {
    last.discardPadding = kept;
    m_packets.Flush();
    Start();
    pcm[kept == 0] = Samples(DecodeWhole());
    Close();
  }
  const size_t channels = m_metadata.channels;
  EXPECT_EQ(pcm[1].size(), (m_media.audioPackets.size() * kPacketSamples - PreSkip()) * channels);
  ASSERT_EQ(pcm[0].size() + OpusDecoder::SamplesIn(padding) * channels, pcm[1].size());
  EXPECT_TRUE(std::equal(pcm[0].begin(), pcm[0].end(), pcm[1].begin()));
}

struct LacedPaddingCase {
  const char* name;
  size_t first;     // the clip's packet the laced block begins with
  size_t chunks;    // the clip's packets laced into it
  int64_t padding;  // its DiscardPadding in samples
};
void PrintTo(const LacedPaddingCase& c, std::ostream* os) { *os << c.name; }
class OpusLacedPaddingTest : public OpusDecoderTest,
                             public ::testing::WithParamInterface<LacedPaddingCase> {};

// The DiscardPadding of a laced block counts samples at the end of the
// block as a whole: the samples are those of the block without it, less its
// last `padding` ones (from the chunks before the last too, and never the
// pre-skip twice).
TEST_P(OpusLacedPaddingTest, DiscardPaddingTrimsTheEndOfTheWholeBlock) {
  const LacedPaddingCase& c = GetParam();
  Load("opus_mono");
  ASSERT_EQ(m_metadata.channels, 1u);  // a sample frame is one sample
  test::PacketData laced = m_media.audioPackets[c.first];
  for (size_t i = c.first + 1; i < c.first + c.chunks; ++i) {
    laced.chunks.push_back(m_media.audioPackets[i].chunks[0]);
  }
  std::vector<int16_t> pcm[2];  // without the padding, with it
  for (int64_t padding : {int64_t{0}, c.padding}) {
    laced.discardPadding = OpusDecoder::DurationOf(padding);
    m_packets.Flush();
    Start();
    PushRange(0, c.first);
    m_packets.Push(new test::Packet(laced));
    m_packets.SetFinished();
    pcm[padding != 0] = Samples(DrainUntilFinished());
    Close();
  }
  const size_t before = c.first == 0 ? 0 : c.first * kPacketSamples - PreSkip();
  ASSERT_GT(pcm[0].size(), before);
  const size_t kept = pcm[0].size() - std::min<size_t>(c.padding, pcm[0].size() - before);
  ASSERT_EQ(pcm[1].size(), kept);
  EXPECT_TRUE(std::equal(pcm[1].begin(), pcm[1].end(), pcm[0].begin()));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpusLacedPaddingTest,
                         ::testing::Values(LacedPaddingCase{"WithinTheLastChunk", 5, 3, 500},
                                           LacedPaddingCase{"IntoTheChunkBefore", 5, 3, 1500},
                                           LacedPaddingCase{"TwoWholeChunks", 5, 3,
                                                            2 * kPacketSamples},
                                           LacedPaddingCase{"MoreThanTheBlock", 5, 3, 3000},
                                           LacedPaddingCase{"MeetingThePreSkip", 0, 2, 1500},
                                           LacedPaddingCase{"OverThePreSkip", 0, 2, 1700}));

// After a flush marker: nothing from before it; preroll packets are decoded
// (the decoder converges on them) but yield no samples; a new start marker
// with the first packet after them. Their samples then lie much closer to
// the uninterrupted decode than those of a decoder that starts cold.
TEST_F(OpusDecoderTest, PrerollPacketsAreDecodedAndDiscardedAfterASeek) {
  Open("opus_mono");  // mono
  const std::vector<int16_t> whole = Samples(DecodeWhole());
  Close();
  const size_t target = 30, preroll = 4;  // 80 ms: the track's SeekPreRoll
  ASSERT_EQ(m_media.seekPreRoll, preroll * 20 * kMs);
  ASSERT_EQ(m_metadata.channels, 1u);
  // Packet `target`'s samples in the decode from the start.
  const size_t from = target * kPacketSamples - PreSkip();
  ASSERT_LE(from + kPacketSamples, whole.size());
  const std::vector<int16_t> reference(whole.begin() + from, whole.begin() + from + kPacketSamples);
  int worst[2] = {0, 0};
  for (size_t warm : {preroll, size_t{0}}) {
    m_packets.Flush();
    Start();
    PushRange(0, 10);
    m_packets.Push(test::Packet::FlushMarker(Ts(target - warm), 1));
    PushRange(target - warm, target, /*preroll=*/true);
    PushRange(target, target + 3);
    m_packets.SetFinished();
    ASSERT_TRUE(test::Eventually([&] { return m_decoder->CatchUpWithSeek(1); }));
    std::vector<Block> blocks = DrainUntilFinished();
    EXPECT_EQ(m_decoder->GetDecodedCount(), 10 + warm + 3);
    Close();
    ASSERT_GE(blocks.size(), 2u) << warm;
    EXPECT_TRUE(blocks[0].IsStartMarker());
    EXPECT_EQ(blocks[0].timestamp, Ts(target) - m_metadata.codecDelay);
    ExpectBlocksBeginAtPackets(blocks, 1, PacketStarts(target, target + 3, kPacketSamples),
                               3 * kPacketSamples);
    const std::vector<int16_t> pcm = Samples(blocks);
    ASSERT_GE(pcm.size(), reference.size());
    for (size_t j = 0; j < reference.size(); ++j) {
      worst[warm == 0] = std::max(worst[warm == 0], std::abs(pcm[j] - reference[j]));
    }
  }
  EXPECT_LT(worst[0] * 4, worst[1]) << "with preroll " << worst[0] << ", cold " << worst[1];
}

// Gathering: the blocks of consecutive packets go on as one block of up to
// PcmDecoderBase::kGatherSamples sample frames.
constexpr uint32_t kGather = PcmDecoderBase::kGatherSamples;

// The samples of the blocks queued so far, once they hold `frames` sample
// frames (taken off the output); empty when they do not within a while.
std::vector<int16_t> TakeQueuedFrames(FrameQueue<PcmFrame, CountLimit>& output, uint64_t frames) {
  auto queued = [&] {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < output.Size(); ++i) sum += output.Peek(i)->sampleCount;
    return sum;
  };
  if (!test::Eventually([&] { return queued() >= frames; }, std::chrono::seconds(2))) {
    ADD_FAILURE() << "only " << queued() << " of " << frames << " sample frames queued";
    return {};
  }
  std::vector<int16_t> samples;
  while (output.Size() > 0) {
    OwnedFrame<PcmFrame> f = output.Pop();
    samples.insert(samples.end(), f->samples, f->samples + size_t{f->channels} * f->sampleCount);
  }
  return samples;
}

// Fed one packet at a time, waiting for each one's samples (the packet queue
// runs empty: what is gathered goes on, a consumer does not wait for more
// packets), the decoder queues the blocks of single packets; fed them all at
// once, it queues the same samples in blocks of up to kGatherSamples, each
// full (another packet's would not fit) but the last, each timed by its
// first sample. Six channels: the blocks are copied interleaved.
TEST_F(OpusDecoderTest, ConsecutiveBlocksAreGatheredIntoBlocksOfUpTo4096Samples) {
  Open("opus_51");
  const size_t count = m_media.audioPackets.size();
  const uint32_t channels = m_metadata.channels;
  ASSERT_EQ(channels, 6u);
  ASSERT_GT(count, 20u);
  std::vector<int16_t> single;
  for (size_t i = 0; i < count - 1; ++i) {  // the last one may be trimmed
    Push(i);
    const std::vector<int16_t> got =
        TakeQueuedFrames(Output(), i == 0 ? kPacketSamples - PreSkip() : kPacketSamples);
    ASSERT_FALSE(got.empty()) << "packet " << i;
    single.insert(single.end(), got.begin(), got.end());
  }
  Close();
  m_packets.Flush();
  PushRange(0, count - 1);
  m_packets.SetFinished();
  Start();
  const std::vector<Block> gathered = DrainUntilFinished();
  ASSERT_GE(gathered.size(), 3u);
  EXPECT_EQ(Samples(gathered), single);
  EXPECT_LT(gathered.size(), count / 3);
  for (size_t i = 1; i < gathered.size(); ++i) {
    EXPECT_LE(gathered[i].sampleCount, kGather) << "block " << i;
    if (i + 1 < gathered.size()) {
      EXPECT_GT(gathered[i].sampleCount + kPacketSamples, kGather) << "block " << i;
    }
  }
  ExpectBlocksBeginAtPackets(gathered, 1, PacketStarts(0, count - 1, kPacketSamples - PreSkip()),
                             single.size() / channels);
}

// Packets pushed while the packet queue stays open: all their samples come
// out at once (too few to fill a gathered block), and so do those of the
// packets pushed later.
TEST_F(OpusDecoderTest, WhatIsGatheredGoesOnWhenThePacketsRunOut) {
  Open("opus_mono");
  PushRange(0, 3);
  EXPECT_FALSE(TakeQueuedFrames(Output(), kPacketSamples - PreSkip() + 2 * kPacketSamples).empty());
  PushRange(3, 5);
  EXPECT_FALSE(TakeQueuedFrames(Output(), 2 * kPacketSamples).empty());
}

// The samples gathered before a flush marker are dropped with the rest:
// the new start marker comes first, then only the packets after it.
TEST_F(OpusDecoderTest, NothingGatheredBeforeASeekShowsAfterItsStartMarker) {
  Load("opus_mono");
  PushRange(0, 3);
  m_packets.Push(test::Packet::FlushMarker(Ts(30), 1));
  PushRange(30, 33);
  m_packets.SetFinished();
  Start();
  ASSERT_TRUE(test::Eventually([&] { return m_decoder->CatchUpWithSeek(1); }));
  const std::vector<Block> blocks = DrainUntilFinished();
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_TRUE(blocks[0].IsStartMarker());
  EXPECT_EQ(blocks[0].timestamp, Ts(30) - m_metadata.codecDelay);
  ExpectBlocksBeginAtPackets(blocks, 1, PacketStarts(30, 33, kPacketSamples), 3 * kPacketSamples);
}

// A loop pass lined up 5 s on: the silence before it begins a block of its
// own after the first pass's last samples, and the pass's first samples
// begin another, at the pass's time.
TEST_F(OpusDecoderTest, ALoopPassAndTheSilenceBeforeItBeginBlocksOfTheirOwn) {
  Load("opus_mono");
  const int64_t shift = 5000 * kMs;
  PushPasses(2, shift);
  Start();
  const std::vector<Block> blocks = DrainUntilFinished();
  ASSERT_GE(blocks.size(), 2u);
  const uint64_t passFrames = m_media.audioPackets.size() * kPacketSamples - PreSkip() -
                              OpusDecoder::SamplesIn(m_media.audioPackets.back().discardPadding);
  const uint64_t silenceEnd = OpusDecoder::SamplesIn(shift);  // the pass's first sample frame
  ASSERT_GT(silenceEnd, passFrames);
  std::map<uint64_t, const Block*> starts;
  uint64_t at = 0;
  for (size_t i = 1; i < blocks.size(); ++i) {
    starts[at] = &blocks[i];
    at += blocks[i].sampleCount;
  }
  EXPECT_EQ(at, silenceEnd + passFrames);
  ASSERT_EQ(starts.count(passFrames), 1u) << "the silence begins a block";
  const std::vector<int16_t>& quiet = starts[passFrames]->samples;
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t v) { return v == 0; }));
  ASSERT_EQ(starts.count(silenceEnd), 1u) << "the pass begins a block";
  const Block& again = *starts[silenceEnd];
  EXPECT_EQ(again.timestamp, shift);
  ASSERT_GE(blocks[1].samples.size(), kPacketSamples - PreSkip());
  EXPECT_TRUE(std::equal(again.samples.begin(),
                         again.samples.begin() + (kPacketSamples - PreSkip()),
                         blocks[1].samples.begin()))
      << "the pass's first samples are the first pass's";
}

struct LoopCase {
  const char* name;
  const char* fixture;
  uint32_t preSkip;  // given to the header and the CodecDelay; 0: the clip's own
  int64_t gap;       // ns between the end of the first pass's samples and the second's time
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }
class OpusLoopTest : public OpusDecoderTest, public ::testing::WithParamInterface<LoopCase> {
 protected:
  // The blocks of the clip's packets once, or twice with the second pass
  // `shift` on (flagged as a loop pass).
  std::vector<Block> DecodePasses(int passes, int64_t shift) {
    m_packets.Flush();
    Start();
    PushPasses(passes, shift);
    std::vector<Block> blocks = DrainUntilFinished();
    Close();
    return blocks;
  }
};

// Packets shorter than the pre-skip (which is then dropped over several of
// them): a loop pass lined up with the end of the first pass's samples plus
// `gap` plays the first pass, exactly the gap of silence, and the first
// pass again, none of its samples cut; the pass begins a block timed as the
// first pass's first block plus the shift.
TEST_P(OpusLoopTest, APassPlaysWhereItsTimeSaysWithAllItsSamples) {
  const LoopCase& c = GetParam();
  Load(c.fixture);
  if (c.preSkip != 0) {
    std::vector<uint8_t> head = Head();
    head[10] = static_cast<uint8_t>(c.preSkip & 0xFF);
    head[11] = static_cast<uint8_t>(c.preSkip >> 8);
    SetHead(head);
    m_metadata.codecDelay = OpusDecoder::DurationOf(c.preSkip);
  }
  const std::vector<uint8_t>& first = m_media.audioPackets[0].chunks[0];
  ASSERT_LE(opus_packet_get_nb_samples(first.data(), static_cast<opus_int32>(first.size()),
                                       OpusDecoder::kRate),
            static_cast<int>(PreSkip()))
      << "packets no longer than the pre-skip";
  const std::vector<Block> once = DecodePasses(1, 0);
  ASSERT_GE(once.size(), 2u);
  ASSERT_TRUE(once[0].IsStartMarker());
  EXPECT_EQ(once[0].timestamp, 0) << "the first sample kept plays at 0";
  const std::vector<int16_t> pass = Samples(once);
  const size_t channels = m_metadata.channels;
  const auto passFrames = static_cast<int64_t>(pass.size() / channels);
  const int64_t shift = OpusDecoder::DurationOf(passFrames) + c.gap;
  const std::vector<Block> twice = DecodePasses(2, shift);
  ASSERT_GE(twice.size(), 2u);
  std::vector<int16_t> expected = pass;
  expected.resize(expected.size() + OpusDecoder::SamplesIn(c.gap) * channels, 0);
  expected.insert(expected.end(), pass.begin(), pass.end());
  const std::vector<int16_t> got = Samples(twice);
  ASSERT_EQ(got.size() / channels, expected.size() / channels) << "sample frames";
  EXPECT_TRUE(got == expected);
  const uint64_t passStart = (expected.size() - pass.size()) / channels;
  const Block* again = nullptr;
  uint64_t at = 0;
  for (size_t i = 1; i < twice.size() && again == nullptr; ++i) {
    if (at == passStart) again = &twice[i];
    at += twice[i].sampleCount;
  }
  ASSERT_NE(again, nullptr) << "the pass begins a block";
  EXPECT_EQ(again->timestamp, once[1].timestamp + shift);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpusLoopTest,
                         ::testing::Values(
                             // ffmpeg's 2.5 ms packets: a pre-skip of one packet.
                             LoopCase{"OnePacketPreSkip", "opus_short_frames", 0, 0},
                             // libopus's usual 6.5 ms over 2.5 ms packets, with and without a gap.
                             LoopCase{"PreSkipOverThreePackets", "opus_short_frames", 312, 0},
                             LoopCase{"PreSkipOverThreePacketsAndAGap", "opus_short_frames", 312,
                                      10 * kMs},
                             // 80 ms over 20 ms packets.
                             LoopCase{"PreSkipOfFourPackets", "opus_mono", 3840, 0}));

// A block of more than half of kGatherSamples goes on as it is: a 60 ms
// packet (three of the clip's frames in one, code 3) makes a block of its
// own before the 20 ms ones after it, with the samples of the three frames.
TEST_F(OpusDecoderTest, ALongBlockGoesOnAsItIs) {
  Load("opus_mono");
  std::vector<uint8_t> joined = {0, 0x80 | 3};  // TOC (set below); VBR, 3 frames
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<uint8_t>& frame = m_media.audioPackets[i].chunks[0];
    ASSERT_EQ(frame[0] & 3, 0) << "one frame per packet";
    ASSERT_EQ(frame[0], m_media.audioPackets[0].chunks[0][0]) << "one configuration";
    ASSERT_LT(frame.size(), 253u);
    if (i < 2) joined.push_back(static_cast<uint8_t>(frame.size() - 1));
  }
  joined[0] = static_cast<uint8_t>(m_media.audioPackets[0].chunks[0][0] | 3);
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<uint8_t>& frame = m_media.audioPackets[i].chunks[0];
    joined.insert(joined.end(), frame.begin() + 1, frame.end());
  }
  PushRange(0, 7);
  m_packets.SetFinished();
  Start();
  const std::vector<int16_t> apart = Samples(DrainUntilFinished());
  Close();

  test::PacketData longPacket = m_media.audioPackets[0];
  longPacket.chunks[0] = joined;
  m_packets.Flush();
  m_packets.Push(new test::Packet(longPacket));
  PushRange(3, 7);
  m_packets.SetFinished();
  Start();
  const std::vector<Block> blocks = DrainUntilFinished();
  ASSERT_GE(blocks.size(), 3u);
  const uint32_t longFrames = 3 * kPacketSamples - PreSkip();
  ASSERT_GT(longFrames, kGather / 2);
  EXPECT_EQ(blocks[1].sampleCount, longFrames);
  EXPECT_EQ(blocks[2].timestamp, Ts(3) - m_metadata.codecDelay);
  EXPECT_EQ(Samples(blocks), apart);
}

// The header's output gain is applied: +6.02 dB doubles every sample.
TEST_F(OpusDecoderTest, TheOutputGainIsApplied) {
  Open("opus_mono");
  std::vector<int16_t> plain = Samples(DecodeWhole());
  Close();
  std::vector<uint8_t> head = Head();
  const int16_t gain = 1541;  // 6.02 dB in Q7.8
  head[16] = static_cast<uint8_t>(gain & 0xFF);
  head[17] = static_cast<uint8_t>(gain >> 8);
  SetHead(head);
  m_packets.Flush();
  Start();
  std::vector<int16_t> louder = Samples(DecodeWhole());
  ASSERT_EQ(louder.size(), plain.size());
  int worst = 0;
  for (size_t j = 0; j < plain.size(); ++j) {
    worst = std::max(worst, std::abs(louder[j] - 2 * plain[j]));
  }
  EXPECT_LE(worst, 2);
}

struct HeadDamage {
  const char* name;
  size_t offset;  // the byte changed; SIZE_MAX: the header cut to `value` bytes
  uint8_t value;
};
void PrintTo(const HeadDamage& d, std::ostream* os) { *os << d.name; }
class OpusHeadDamageTest : public OpusDecoderTest,
                           public ::testing::WithParamInterface<HeadDamage> {};

// An unreadable OpusHead: no thread, kUnsupportedCodec ("audio codec is not
// supported"), nothing ever comes out.
TEST_P(OpusHeadDamageTest, LeavesTheErrorAndNoThread) {
  Load("opus_51");  // family 1: 6 channels, 4 streams, 2 coupled
  std::vector<uint8_t> head = Head();
  const HeadDamage& d = GetParam();
  if (d.offset == SIZE_MAX) {
    head.resize(d.value);
  } else {
    head[d.offset] = d.value;
  }
  SetHead(head);
  const size_t zonesBefore = vesk_host::ProfilerZones().size();
  Start();
  EXPECT_EQ(m_decoder->GetError(), AudioDecoderError::kUnsupportedCodec);
  PushRange(0, 10);
  m_packets.SetFinished();
  test::SettleBriefly();
  EXPECT_EQ(Output().Size(), 0u);
  EXPECT_FALSE(Output().IsFinished()) << "nothing ever arrives, not even the end";
  EXPECT_EQ(vesk_host::ProfilerZones().size(), zonesBefore) << "no thread ran";
}

INSTANTIATE_TEST_SUITE_P(
    Damage, OpusHeadDamageTest,
    ::testing::Values(
        HeadDamage{"Empty", SIZE_MAX, 0}, HeadDamage{"CutInTheFixedPart", SIZE_MAX, 18},
        HeadDamage{"CutInTheMappingTable", SIZE_MAX, 26}, HeadDamage{"WrongMagic", 0, 'X'},
        HeadDamage{"MajorVersionOne", 8, 0x10}, HeadDamage{"NoChannels", 9, 0},
        HeadDamage{"NineChannels", 9, 9}, HeadDamage{"FamilyZeroWithSixChannels", 18, 0},
        HeadDamage{"FamilyTwo", 18, 2}, HeadDamage{"NoStreams", 19, 0},
        HeadDamage{"MoreCoupledThanStreams", 20, 5}, HeadDamage{"MappingBeyondTheStreams", 22, 6}));

TEST_F(OpusDecoderTest, FactoryMakesOpusDecodersUnderTheirTag) {
  Load("opus_mono");
  FrameQueue<IEncodedFrame, SpanLimit> packets(SpanLimit{30000000000});
  packets.SetFinished();
  IAudioDecoder* decoder = CreateAudioDecoder(&m_metadata, &packets).release();
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->GetError(), AudioDecoderError::kNone);
  EXPECT_EQ(LiveBlocks("CreateAudioDecoder/OpusDecoder"), 1u);
  EXPECT_EQ(vesk_host::TrackedBySite()["IAudioDecoder:27"].blocks, 1u);
  EXPECT_EQ(LiveBlocks("OpusDecoder::m_decoder"), 1u);
  EXPECT_EQ(LiveBlocks("OpusDecoder::m_scratch"), 1u);
  delete decoder;
  EXPECT_EQ(LiveBlocks("CreateAudioDecoder/OpusDecoder"), 0u);
  EXPECT_EQ(LiveBlocks("OpusDecoder::m_decoder"), 0u);

  vesk_host::FailTrackedAllocations("CreateAudioDecoder/OpusDecoder", 1);
  EXPECT_EQ(CreateAudioDecoder(&m_metadata, &packets), nullptr);
  // Without its libopus state the decoder does not start.
  vesk_host::FailTrackedAllocations("OpusDecoder::m_decoder", 1);
  decoder = CreateAudioDecoder(&m_metadata, &packets).release();
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->GetError(), AudioDecoderError::kUnsupportedCodec);
  delete decoder;
}

}  // namespace

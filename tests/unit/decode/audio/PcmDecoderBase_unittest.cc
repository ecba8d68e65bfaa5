// What both audio decoders share through PcmDecoderBase (start markers, the
// seek catch-up, skipped packets, the output format, the pool, the thread's
// end), run over each of them.
#include "decode/audio/PcmDecoderBase.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PcmDecoderFixture.h"
#include "TestSupport.h"
#include "VeskHost.h"
#include "decode/audio/OpusDecoder.h"
#include "decode/audio/VorbisDecoder.h"

// Per decoder: the clip the shared cases decode and a stereo 48 kHz one, the
// name it logs under, whether a stream's first packet (and the first after a
// seek) already yields samples,
// bytes its codec cannot decode, how many packets it has decoded, the
// media time of the first sample a packet yields (its blocks' timestamp),
// and whether it gathers the blocks of consecutive packets (then: how many
// sample frames each packet of the clip yields, decoded from the start).
struct OpusCase {
  using Decoder = OpusDecoder;
  static constexpr const char* kClip = "opus_mono";
  static constexpr const char* kStereoClip = "opus_trimmed";
  static constexpr const char* kOwner = "OpusDecoder";
  static constexpr bool kFirstPacketYieldsSamples = true;
  static std::vector<uint8_t> Undecodable() { return std::vector<uint8_t>(3, 0xFF); }  // bad TOC
  static uint64_t Decoded(const Decoder& decoder) { return decoder.GetDecodedCount(); }
  // WebM Opus timestamps run the CodecDelay ahead; the first packet loses
  // the pre-skip (as long as the delay) and starts at 0.
  static int64_t SampleTime(const test::WebmContents& media, int64_t packetTime) {
    return std::max<int64_t>(0, packetTime - media.audio.codecDelay);
  }
  static constexpr bool kGathers = true;
  // 20 ms each; the first loses the pre-skip (OpusHead bytes 10 and 11).
  static uint64_t PacketSamples(const test::WebmContents& media, size_t i) {
    const uint8_t* head = media.audio.setupData[0].data;
    return 960 - (i == 0 ? (uint64_t{head[10]} | (uint64_t{head[11]} << 8)) : 0);
  }
};

struct VorbisCase {
  using Decoder = VorbisDecoder;
  static constexpr const char* kClip = "vp8_vorbis";
  static constexpr const char* kStereoClip = "vp9_vorbis_48k";
  static constexpr const char* kOwner = "VorbisDecoder";
  // The first packet only primes the synthesis.
  static constexpr bool kFirstPacketYieldsSamples = false;
  static std::vector<uint8_t> Undecodable() { return std::vector<uint8_t>(40, 0xFF); }  // not audio
  static uint64_t Decoded(const Decoder& decoder) {
    return static_cast<uint64_t>(decoder.GetNextPacketNumber() -
                                 VorbisDecoder::kFirstAudioPacketNumber);
  }
  static int64_t SampleTime(const test::WebmContents&, int64_t packetTime) { return packetTime; }
  static constexpr bool kGathers = false;
};

namespace {

using Block = test::PcmBlock;
using test::LiveBlocks;

template <class Case>
class PcmDecoderBaseTest : public test::PcmDecoderFixture<typename Case::Decoder> {
 protected:
  void OpenClip() { this->Open(Case::kClip); }
  // The media time of the first sample of packet i.
  int64_t At(size_t i) const { return Case::SampleTime(this->m_media, this->Ts(i)); }
  uint64_t Decoded() const { return Case::Decoded(*this->m_decoder); }
  // The packets of `packets` (decoded from a seek) that yield samples: a
  // codec whose first packet only primes it starts with the second.
  static std::vector<size_t> AfterASeek(std::vector<size_t> packets) {
    if (!Case::kFirstPacketYieldsSamples) packets.erase(packets.begin());
    return packets;
  }
  // Seeks (seek number `seek`) to packet `first` and feeds the packets up to
  // `end`, the last: the output then opens with a start marker at that
  // packet's media time, followed by the samples of those packets.
  void SeekAndExpectThePacketsFrom(size_t first, size_t end, uint32_t seek) {
    this->m_packets.Push(test::Packet::FlushMarker(this->Ts(first), seek));
    this->PushRange(first, end);
    this->m_packets.SetFinished();
    ASSERT_TRUE(test::Eventually([&] { return this->m_decoder->CatchUpWithSeek(seek); }));
    std::vector<Block> blocks = this->DrainUntilFinished();
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_TRUE(blocks[0].IsStartMarker());
    EXPECT_EQ(blocks[0].timestamp, At(first));
    std::vector<size_t> packets;
    for (size_t i = first; i < end; ++i) packets.push_back(i);
    this->ExpectPacketsDelivered(blocks, 1, AfterASeek(packets));
  }
  // blocks[first...] (after a start marker) hold the samples of `packets`
  // decoded in order, each block timed by its first sample: one block per
  // packet, or for a decoder that gathers, blocks that begin where one of
  // the packets begins.
  void ExpectPacketsDelivered(const std::vector<Block>& blocks, size_t first,
                              const std::vector<size_t>& packets) {
    if constexpr (Case::kGathers) {
      std::map<uint64_t, int64_t> starts;
      uint64_t at = 0;
      for (size_t p : packets) {
        starts[at] = At(p);
        at += Case::PacketSamples(this->m_media, p);
      }
      this->ExpectBlocksBeginAtPackets(blocks, first, starts, at);
    } else {
      std::vector<int64_t> got, want;
      for (size_t i = first; i < blocks.size(); ++i) {
        EXPECT_FALSE(blocks[i].IsStartMarker()) << "block " << i;
        got.push_back(blocks[i].timestamp);
      }
      for (size_t p : packets) want.push_back(At(p));
      EXPECT_EQ(got, want);
    }
  }
  // The clip `passes` times over, each pass `shift` later than the one
  // before: packets enough to fill the output with gathered blocks.
  void PushClipRepeatedly(int passes, int64_t shift = 2000000000) {
    for (int pass = 0; pass < passes; ++pass) {
      for (test::PacketData packet : this->m_media.audioPackets) {
        packet.timestamp += pass * shift;
        this->m_packets.Push(new test::Packet(packet));
      }
    }
  }
};

using Decoders = ::testing::Types<OpusCase, VorbisCase>;
TYPED_TEST_SUITE(PcmDecoderBaseTest, Decoders);

// A seek at or after the end of the audio: every packet after the flush
// marker is preroll. A start marker still answers the seek (with the flush
// marker's time), so the sink drops the audio from before it.
TYPED_TEST(PcmDecoderBaseTest, ASeekWithoutSamplesAfterItIsAnsweredByAStartMarker) {
  this->OpenClip();
  this->PushRange(0, 10);
  ASSERT_TRUE(test::Eventually([&] { return this->Decoded() == 10; }));
  this->m_packets.Push(test::Packet::FlushMarker(this->Ts(20), 2));
  this->PushRange(20, this->m_media.audioPackets.size(), /*preroll=*/true);
  this->m_packets.SetFinished();
  ASSERT_TRUE(test::Eventually([&] { return this->m_decoder->CatchUpWithSeek(2); }));
  std::vector<Block> blocks = this->DrainUntilFinished();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].IsStartMarker());
  EXPECT_EQ(blocks[0].timestamp, this->Ts(20));
}

// A seek while the decoder waits on a full output (the sink holds the device
// paused during the seek's buffering): asking it to catch up discards the
// stale blocks until it has reached the marker, and the new start marker
// comes first, then the samples of the packets after the marker.
TYPED_TEST(PcmDecoderBaseTest, AStalledDecoderCatchesUpWithASeek) {
  this->OpenClip();
  EXPECT_FALSE(this->m_decoder->CatchUpWithSeek(1));
  this->PushClipRepeatedly(3);
  ASSERT_TRUE(test::Eventually([&] {
    return this->Output().Size() == PcmDecoderBase::kQueueLimit && this->m_packets.Size() > 0;
  }));
  this->m_packets.Flush();  // as the parser's Seek does
  this->SeekAndExpectThePacketsFrom(40, 45, 1);
}

TYPED_TEST(PcmDecoderBaseTest, AStartMarkerThatCannotBeMadeIsTriedWithTheNextPacket) {
  this->OpenClip();
  vesk_host::FailTrackedAllocations("PcmFrame", 2);  // the markers of packets 0 and 1
  this->PushRange(0, 4);
  this->m_packets.SetFinished();
  std::vector<Block> blocks = this->DrainUntilFinished();
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_TRUE(blocks[0].IsStartMarker());
  EXPECT_EQ(blocks[0].timestamp, this->At(2));
  // Packet 1's samples went with its failed marker.
  this->ExpectPacketsDelivered(blocks, 1, {2, 3});
}

TYPED_TEST(PcmDecoderBaseTest, DecodingGoesOnWhileNoBlockCanBeMade) {
  this->OpenClip();
  vesk_host::FailTrackedAllocations("PcmFrame", -1);
  this->PushRange(0, 5);
  ASSERT_TRUE(test::Eventually([&] { return this->Decoded() == 5; }));
  // The count is taken before the packet's block is asked for: let that
  // request fail too before allocations work again.
  test::SettleBriefly();
  EXPECT_EQ(this->Output().Size(), 0u);
  vesk_host::FailTrackedAllocations(nullptr, 0);
  this->PushRange(5, 10);
  this->m_packets.SetFinished();
  std::vector<Block> blocks = this->DrainUntilFinished();
  ASSERT_GE(blocks.size(), 2u);  // the marker, then the samples of packets 5 to 9
  EXPECT_TRUE(blocks[0].IsStartMarker());
  EXPECT_EQ(blocks[0].timestamp, this->At(5));
  this->ExpectPacketsDelivered(blocks, 1, {5, 6, 7, 8, 9});
}

// The one line a decoder logs for the damaged packets it skips: the first one's.
std::string SkippedLine(const char* decoder, int64_t timestamp) {
  return std::string(decoder) + ": skipped a packet at " + std::to_string(timestamp / 1000000) +
         " ms that could not be decoded (later ones are skipped unlogged)";
}

// Damaged packets (and one without its chunk) are skipped, every other packet
// gives its samples, and only the first is logged. The samples after a
// skipped packet begin a block of their own (it is a gap in the media time).
TYPED_TEST(PcmDecoderBaseTest, DamagedPacketsAreSkippedAndTheFirstIsLogged) {
  this->Load(TypeParam::kClip);
  for (size_t i : {4, 6}) this->m_media.audioPackets[i].chunks[0] = TypeParam::Undecodable();
  this->m_media.audioPackets[8].chunks.clear();
  vesk_host::ClearLog();
  this->PushRange(0, 12);  // all there before the decoding starts
  this->m_packets.SetFinished();
  this->Start();
  const std::vector<Block> blocks = this->DrainUntilFinished();
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_TRUE(blocks[0].IsStartMarker());
  EXPECT_EQ(blocks[0].timestamp, this->At(0));
  std::vector<size_t> delivered;
  for (size_t i = TypeParam::kFirstPacketYieldsSamples ? 0 : 1; i < 12; ++i) {
    if (i != 4 && i != 6 && i != 8) delivered.push_back(i);
  }
  this->ExpectPacketsDelivered(blocks, 1, delivered);
  std::set<int64_t> times;
  for (const Block& b : blocks) times.insert(b.timestamp);
  for (size_t after : {5, 7, 9}) {
    EXPECT_EQ(times.count(this->At(after)), 1u) << "a block begins with packet " << after;
  }
  std::vector<vesk_host::LogLine> lines = vesk_host::LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].channel, "_videoplayer/Main");
  EXPECT_EQ(lines[0].text, SkippedLine(TypeParam::kOwner, this->Ts(4)));
}

// The codec header decides the blocks' channel count and rate; whatever the
// track's elements claim (16000 channels once made the decoder allocate
// about 1 GB of blocks), the PCM is the same and the mismatch is logged once.
TYPED_TEST(PcmDecoderBaseTest, TheHeaderDecidesTheChannelCountAndRate) {
  this->Open(TypeParam::kStereoClip);  // stereo, 48 kHz
  std::vector<int16_t> stereo = this->Samples(this->DecodeWhole());
  this->Close();
  for (uint32_t channels : {1u, 3u, 16000u}) {
    this->m_packets.Flush();
    this->m_metadata.channels = channels;
    this->m_metadata.sampleRate = 500000;
    vesk_host::ClearLog();
    this->Start();
    const AudioMetadata* format = this->m_decoder->GetOutputMetadata();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->channels, 2u);
    EXPECT_EQ(format->sampleRate, 48000);
    std::vector<Block> blocks = this->DecodeWhole();
    this->Close();
    for (size_t i = 1; i < blocks.size(); ++i) ASSERT_EQ(blocks[i].channels, 2u) << channels;
    EXPECT_EQ(this->Samples(blocks), stereo) << channels;
    const auto lines = vesk_host::LogLines();
    ASSERT_EQ(lines.size(), 1u) << channels;
    EXPECT_EQ(lines[0].text, std::string(TypeParam::kOwner) +
                                 ": the codec header gives 2 channels at 48000 Hz, the track " +
                                 std::to_string(channels) +
                                 " channels at 500000 Hz; the header's format plays");
  }
  this->m_packets.Flush();
  this->m_metadata = this->m_media.audio;
  vesk_host::ClearLog();
  this->Start();
  EXPECT_TRUE(vesk_host::LogLines().empty()) << "a track that agrees logs nothing";
}

// The clip twice, the second time shifted as in loop mode: with its first
// packet flagged as starting a pass, the second pass decodes as the first
// (Opus: libopus reset, the pre-skip dropped again; Vorbis: the first packet
// primes the synthesis again), each block at the first pass's time plus the
// shift, and silence fills the time up to it, so the pass plays at its time.
// Unflagged, it continues the first pass and plays other samples at once.
TYPED_TEST(PcmDecoderBaseTest, ALoopPassDecodesLikeTheFirst) {
  this->Load(TypeParam::kClip);
  const int64_t shift = 5000000000;
  for (bool flagged : {true, false}) {
    this->m_packets.Flush();
    // All there before the decoding starts: a decoder that gathers cuts
    // both passes' blocks alike.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < this->m_media.audioPackets.size(); ++i) {
        test::PacketData packet = this->m_media.audioPackets[i];
        packet.timestamp += pass * shift;
        packet.startsLoopPass = flagged && pass == 1 && i == 0;
        this->m_packets.Push(new test::Packet(packet));
      }
    }
    this->m_packets.SetFinished();
    this->Start();
    const int64_t rate = this->m_decoder->GetOutputMetadata()->sampleRate;
    std::vector<Block> blocks = this->DrainUntilFinished();
    this->Close();
    ASSERT_GE(blocks.size(), 3u);
    ASSERT_TRUE(blocks[0].IsStartMarker());
    // The clip's blocks by pass; silence (no clip block is all zeros) apart.
    std::vector<Block> passes[2];
    uint64_t silence = 0, before = 0;  // sample frames
    int64_t secondAt = -1;             // when the second pass's first block plays
    for (size_t i = 1; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      EXPECT_FALSE(b.IsStartMarker()) << "block " << i;
      const bool quiet =
          std::all_of(b.samples.begin(), b.samples.end(), [](int16_t v) { return v == 0; });
      const int pass = b.timestamp >= shift ? 1 : 0;
      if (quiet) {
        silence += b.sampleCount;
      } else {
        if (pass == 1 && passes[1].empty()) {
          secondAt = blocks[0].timestamp + static_cast<int64_t>(before) * 1000000000 / rate;
        }
        passes[pass].push_back(b);
      }
      before += b.sampleCount;
    }
    const bool same = this->Samples(passes[0]) == this->Samples(passes[1]);
    EXPECT_EQ(same, flagged) << (flagged ? "flagged" : "unflagged");
    if (!flagged) {
      EXPECT_EQ(silence, 0u);
      continue;
    }
    ASSERT_EQ(passes[1].size(), passes[0].size());
    for (size_t i = 0; i < passes[0].size(); ++i) {
      EXPECT_EQ(passes[1][i].timestamp, passes[0][i].timestamp + shift) << "block " << i;
      EXPECT_EQ(passes[1][i].sampleCount, passes[0][i].sampleCount) << "block " << i;
    }
    // Played one after the other, the second pass starts as the first does
    // against its times: its first block as far after the shift as the
    // first pass's first block plays after the start.
    const int64_t firstAt = blocks[0].timestamp;
    EXPECT_NEAR(secondAt - shift, firstAt, 1000000) << silence << " sample frames of silence";
    EXPECT_GT(silence, static_cast<uint64_t>(rate)) << "seconds of silence fill the shift";
  }
}

// A pass whose time lies days ahead (a damaged Duration) is preceded by
// silence up to it; a seek meanwhile is answered at once (the silence left is
// given up), and so is destruction.
TYPED_TEST(PcmDecoderBaseTest, NeitherASeekNorTheEndWaitsForAPassesSilence) {
  this->Load(TypeParam::kClip);
  for (bool seek : {true, false}) {
    this->m_packets.Flush();
    this->Start();
    this->PushRange(0, 10);
    for (size_t i = 0; i < 2; ++i) {  // Vorbis: the second packet gives the samples
      test::PacketData far = this->m_media.audioPackets[i];
      far.timestamp += int64_t{1000000} * 1000000000;  // 11.6 days
      far.startsLoopPass = i == 0;
      this->m_packets.Push(new test::Packet(far));
    }
    // The packet whose samples wait for the silence is decoded; the queue is full of it.
    const uint64_t decoded = TypeParam::kFirstPacketYieldsSamples ? 11 : 12;
    ASSERT_TRUE(test::Eventually([&] {
      return this->Output().Size() == PcmDecoderBase::kQueueLimit && this->Decoded() == decoded;
    }));
    test::SettleBriefly();
    EXPECT_EQ(this->Decoded(), decoded);
    if (seek) this->SeekAndExpectThePacketsFrom(5, 8, 1);
    this->Close();
  }
}

// Many passes over a clip (for a decoder that gathers, as many blocks as
// three passes give one that does not): the pool serves every size seen
// before (of the blocks delivered, and of the packets' blocks gathered
// into them), so the live block count stays within the pipeline's capacity
// per size, and blocks are allocated only as the pipeline fills.
TYPED_TEST(PcmDecoderBaseTest, SteadyStateReusesPooledBlocks) {
  this->OpenClip();
  const uint64_t allocatedBefore = vesk_host::TrackedAllocationsByTag()["PcmFrame"];
  this->PushClipRepeatedly(TypeParam::kGathers ? 10 : 3);
  this->m_packets.SetFinished();
  std::vector<Block> blocks = this->DrainUntilFinished();
  std::set<std::pair<uint32_t, uint32_t>> sizes;
  for (const Block& b : blocks) sizes.insert({b.channels, b.sampleCount});
  if constexpr (TypeParam::kGathers) {
    const uint32_t channels = this->m_decoder->GetOutputMetadata()->channels;
    for (size_t i = 0; i < this->m_media.audioPackets.size(); ++i) {
      sizes.insert({channels, static_cast<uint32_t>(TypeParam::PacketSamples(this->m_media, i))});
    }
  }
  EXPECT_GT(blocks.size(), 3 * 40u);
  EXPECT_LE(LiveBlocks("PcmFrame"), sizes.size() * (PcmDecoderBase::kQueueLimit + 2));
  // Each block is used again and again, whether filled whole or in part
  // (gathered, trimmed): blocks are allocated once per geometry and place
  // in the pipeline, not once per block delivered.
  const uint64_t allocated = vesk_host::TrackedAllocationsByTag()["PcmFrame"] - allocatedBefore;
  EXPECT_LT(allocated * 2, blocks.size()) << allocated << " blocks allocated";
}

TYPED_TEST(PcmDecoderBaseTest, DestructionReleasesTheBlockedThread) {
  this->OpenClip();
  this->PushClipRepeatedly(3);
  ASSERT_TRUE(
      test::Eventually([&] { return this->Output().Size() == PcmDecoderBase::kQueueLimit; }));
  this->Close();
}

}  // namespace

#include "decode/audio/VorbisDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <set>

#include "PcmDecoderFixture.h"
#include "TestExpected.h"
#include "TestSupport.h"
#include "TestWebmReader.h"
#include "VeskHost.h"

namespace {

using Block = test::PcmBlock;
using test::LiveBlocks;

// `blocks` open with a start marker at `start`; every later block holds
// samples, of a packet from `start` to `last`.
void ExpectMarkerThenBlocks(const std::vector<Block>& blocks, int64_t start,
                            int64_t last = std::numeric_limits<int64_t>::max()) {
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_TRUE(blocks[0].IsStartMarker());
  EXPECT_EQ(blocks[0].timestamp, start);
  for (size_t i = 1; i < blocks.size(); ++i) {
    EXPECT_FALSE(blocks[i].IsStartMarker()) << "block " << i;
    EXPECT_GE(blocks[i].timestamp, start) << "block " << i;
    EXPECT_LE(blocks[i].timestamp, last) << "block " << i;
  }
}

using VorbisDecoderTest = test::PcmDecoderFixture<VorbisDecoder>;

struct SampleCase {
  float in;
  int16_t out;
};
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.in; }
class VorbisSampleTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(VorbisSampleTest, ConvertsLikeTheRule) {
  EXPECT_EQ(VorbisDecoder::ConvertSample(GetParam().in), GetParam().out) << GetParam().in;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VorbisSampleTest,
    ::testing::Values(SampleCase{1.0f, 32767}, SampleCase{-1.0f, -32766}, SampleCase{0.0f, 0},
                      SampleCase{1.5f, 32767}, SampleCase{-1.5f, -32768}, SampleCase{0.5f, 16384},
                      SampleCase{-0.5f, -16383}, SampleCase{1e30f, 32767},
                      SampleCase{-1e30f, -32768},
                      SampleCase{std::numeric_limits<float>::infinity(), 32767},
                      SampleCase{-std::numeric_limits<float>::infinity(), -32768},
                      SampleCase{std::numeric_limits<float>::quiet_NaN(), 0}));

class VorbisFixtureTest : public VorbisDecoderTest,
                          public ::testing::WithParamInterface<const char*> {};

// The PCM equals ffmpeg's libvorbis decode within rounding, in WAVE channel
// order (vorbis_30 and vorbis_51: each channel carries a tone of its own, so a
// channel out of place is far off the reference); a start marker
// with the first packet's time comes first; every block carries the time of
// the packet it came from.
TEST_P(VorbisFixtureTest, PcmMatchesTheReferenceDecode) {
  Open(GetParam());
  std::vector<Block> blocks = DecodeWhole();
  ASSERT_FALSE(blocks.empty());
  EXPECT_TRUE(blocks[0].IsStartMarker());
  EXPECT_EQ(blocks[0].timestamp, Ts(0));
  std::set<int64_t> packetTimes;
  for (const auto& p : m_media.audioPackets) packetTimes.insert(p.timestamp);
  for (size_t i = 1; i < blocks.size(); ++i) {
    EXPECT_FALSE(blocks[i].IsStartMarker()) << "block " << i;
    EXPECT_EQ(blocks[i].channels, m_metadata.channels);
    EXPECT_EQ(packetTimes.count(blocks[i].timestamp), 1u) << "block " << i;
    EXPECT_GE(blocks[i].timestamp, blocks[i - 1].timestamp);
  }

  test::ExpectedPcm expected = test::ReadExpectedPcm(GetParam());
  ASSERT_EQ(expected.channels, m_metadata.channels);
  std::vector<int16_t> pcm = Samples(blocks);
  const uint64_t frames = pcm.size() / expected.channels;
  EXPECT_EQ(frames, expected.frames);
  int worst = 0;
  for (size_t k = 0; k * expected.step < frames && k * expected.channels < expected.samples.size();
       ++k) {
    for (uint32_t c = 0; c < expected.channels; ++c) {
      int got = pcm[k * expected.step * expected.channels + c];
      int want = expected.samples[k * expected.channels + c];
      worst = std::max(worst, std::abs(got - want));
    }
  }
  EXPECT_LE(worst, 1) << "largest difference to the reference";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VorbisFixtureTest,
                         ::testing::Values("vp8_vorbis", "vp9_vorbis_48k", "audio_only",
                                           "vorbis_30", "vorbis_51"));

TEST_F(VorbisDecoderTest, StartMarkerComesEvenForAPacketWithoutSamples) {
  Open("vp8_vorbis");
  Push(0);  // the first packet of a stream only primes the synthesis
  m_packets.SetFinished();
  std::vector<Block> blocks = DrainUntilFinished();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].IsStartMarker());
  EXPECT_EQ(blocks[0].timestamp, Ts(0));
}

// After a flush marker: nothing from before it, preroll packets skipped
// undecoded, a new start marker with the first decoded packet's time, and
// packet numbers that go on counting.
TEST_F(VorbisDecoderTest, SeekEmptiesTheOutputAndStartsAgainWithAMarker) {
  Open("vp8_vorbis");
  PushRange(0, 10);
  ASSERT_TRUE(test::Eventually([&] { return m_decoder->GetNextPacketNumber() == 13; }));
  EXPECT_FALSE(m_decoder->CatchUpWithSeek(2));
  m_packets.Push(test::Packet::FlushMarker(Ts(20), 2));
  for (size_t i = 20; i < 25; ++i) Push(i, /*preroll=*/true);
  PushRange(25, 30);
  m_packets.SetFinished();
  ASSERT_TRUE(test::Eventually([&] { return Output().IsFinished(); }));
  EXPECT_TRUE(m_decoder->CatchUpWithSeek(2));
  ExpectMarkerThenBlocks(DrainUntilFinished(), Ts(25), Ts(29));
  EXPECT_EQ(m_decoder->GetNextPacketNumber(), 3 + 10 + 5);
}

// After a seek the samples are the end of the decode from the start: the
// first packet after the marker primes the synthesis again instead of being
// overlapped with the last samples of the old position.
TEST_F(VorbisDecoderTest, SamplesAfterASeekAreThoseOfTheDecodeFromTheStart) {
  Open("vp8_vorbis");
  const std::vector<int16_t> whole = Samples(DecodeWhole());
  Close();
  m_packets.Flush();  // reopened
  Open("vp8_vorbis");
  const size_t last = m_media.audioPackets.size();
  ASSERT_GT(last, 40u);
  PushRange(0, 10);
  ASSERT_TRUE(test::Eventually([&] { return m_decoder->GetNextPacketNumber() == 13; }));
  m_packets.Push(test::Packet::FlushMarker(Ts(30), 2));
  PushRange(30, last);
  m_packets.SetFinished();
  ASSERT_TRUE(test::Eventually([&] { return m_decoder->CatchUpWithSeek(2); }));
  const std::vector<int16_t> after = Samples(DrainUntilFinished());
  ASSERT_FALSE(after.empty());
  ASSERT_LT(after.size(), whole.size());
  const size_t from = whole.size() - after.size();
  int worst = 0;
  for (size_t j = 0; j < after.size(); ++j) {
    worst = std::max(worst, std::abs(after[j] - whole[from + j]));
  }
  EXPECT_EQ(worst, 0) << "largest difference to the decode from the start";
}

struct HeaderDamage {
  int index;
  const char* how;
};
void PrintTo(const HeaderDamage& d, std::ostream* os) {
  *os << "header " << d.index << " " << d.how;
}
class VorbisHeaderTest : public VorbisDecoderTest,
                         public ::testing::WithParamInterface<HeaderDamage> {};

TEST_P(VorbisHeaderTest, DamagedHeadersLeaveTheErrorAndNoThread) {
  Load("vp8_vorbis");
  CodecInitializationData& header = m_metadata.setupData[GetParam().index];
  std::vector<uint8_t> bytes(header.data, header.data + header.size);
  const std::string how = GetParam().how;
  if (how == "empty") bytes.clear();
  if (how == "truncated") bytes.resize(bytes.size() / 3);
  if (how == "garbage") std::fill(bytes.begin() + 1, bytes.end(), 0x77);
  header.Assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const auto zonesBefore = vesk_host::ProfilerZones();
  Start();
  EXPECT_EQ(m_decoder->GetError(), AudioDecoderError::kUnsupportedCodec);
  PushRange(0, 10);
  m_packets.SetFinished();
  test::SettleBriefly();
  EXPECT_EQ(Output().Size(), 0u);
  EXPECT_FALSE(Output().IsFinished()) << "nothing ever arrives, not even the end";
  EXPECT_TRUE(test::ZonesOpenedSince(zonesBefore).empty()) << "no thread ran";
}

INSTANTIATE_TEST_SUITE_P(Damage, VorbisHeaderTest,
                         ::testing::Values(HeaderDamage{0, "garbage"}, HeaderDamage{1, "garbage"},
                                           HeaderDamage{1, "truncated"}, HeaderDamage{1, "empty"},
                                           HeaderDamage{2, "truncated"},
                                           HeaderDamage{2, "garbage"}));

struct HeaderFormat {
  uint8_t channels;
  uint32_t rate;
  AudioDecoderError error;
};
void PrintTo(const HeaderFormat& f, std::ostream* os) {
  *os << int{f.channels} << " channels at " << f.rate << " Hz";
}
class VorbisHeaderFormatTest : public VorbisDecoderTest,
                               public ::testing::WithParamInterface<HeaderFormat> {};

// A header with no channels, a rate of 0 or one above 384 kHz is not played.
TEST_P(VorbisHeaderFormatTest, AbsurdFormatsAreNotSupported) {
  Load("vp8_vorbis");
  CodecInitializationData& header = m_metadata.setupData[0];
  std::vector<uint8_t> bytes(header.data, header.data + header.size);
  ASSERT_GE(bytes.size(), 16u);
  bytes[11] = GetParam().channels;
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<uint8_t>(GetParam().rate >> (8 * i));
  header.Assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Start();
  EXPECT_EQ(m_decoder->GetError(), GetParam().error);
  if (GetParam().error == AudioDecoderError::kNone) {
    ASSERT_NE(m_decoder->GetOutputMetadata(), nullptr);
    EXPECT_EQ(m_decoder->GetOutputMetadata()->sampleRate, static_cast<int32_t>(GetParam().rate));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VorbisHeaderFormatTest,
    ::testing::Values(HeaderFormat{1, 384000, AudioDecoderError::kNone},
                      HeaderFormat{255, 8000, AudioDecoderError::kNone},
                      HeaderFormat{1, 384001, AudioDecoderError::kUnsupportedCodec},
                      HeaderFormat{1, 500000, AudioDecoderError::kUnsupportedCodec},
                      HeaderFormat{1, 0xFFFFFFFFu, AudioDecoderError::kUnsupportedCodec},
                      HeaderFormat{1, 0, AudioDecoderError::kUnsupportedCodec},
                      HeaderFormat{0, 44100, AudioDecoderError::kUnsupportedCodec}));

TEST_F(VorbisDecoderTest, FactoryMakesDecodersForVorbisOnly) {
  Load("vp8_vorbis");
  FrameQueue<IEncodedFrame, SpanLimit> packets(SpanLimit{30000000000});
  packets.SetFinished();
  IAudioDecoder* decoder = CreateAudioDecoder(&m_metadata, &packets).release();
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->GetError(), AudioDecoderError::kNone);
  EXPECT_EQ(LiveBlocks("CreateAudioDecoder/VorbisDecoder"), 1u);
  EXPECT_EQ(vesk_host::TrackedBySite()["IAudioDecoder:21"].blocks, 1u);
  bool poolMutex = false;
  for (const auto& m : vesk_host::RegisteredMutexes()) {
    poolMutex |= m.className == "VorbisDecoder" && m.memberName == "m_poolMutex";
  }
  EXPECT_TRUE(poolMutex);
  delete decoder;
  EXPECT_EQ(LiveBlocks("CreateAudioDecoder/VorbisDecoder"), 0u);

  AudioMetadata none;
  EXPECT_EQ(CreateAudioDecoder(&none, &packets), nullptr);
  vesk_host::FailTrackedAllocations("CreateAudioDecoder/VorbisDecoder", 1);
  EXPECT_EQ(CreateAudioDecoder(&m_metadata, &packets), nullptr);
}

}  // namespace

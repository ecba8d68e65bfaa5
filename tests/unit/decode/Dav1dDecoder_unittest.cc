#include "decode/Dav1dDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "TestWebmReader.h"

namespace {

uint64_t LiveBlocks(const char* tag) { return vesk_host::TrackedByTag()[tag].blocks; }

class Dav1dDecoderTest : public test::TrackedLeakCheck {
 protected:
  void Open(const std::string& fixture) {
    m_media = test::ReadWebm(fixture + ".webm");
    ASSERT_TRUE(m_media.ok);
    m_metadata = m_media.video;
    m_decoder = static_cast<Dav1dDecoder*>(CreateVideoDecoder(&m_metadata, &m_packets).release());
    ASSERT_NE(m_decoder, nullptr);
  }

  void TearDown() override {
    Close();
    m_media = test::WebmContents();  // its Vorbis headers are tracked blocks
    test::TrackedLeakCheck::TearDown();
  }

  // The owner's order: the packet queue is finished before the decoder goes.
  void Close() {
    m_packets.SetFinished();
    delete m_decoder;
    m_decoder = nullptr;
  }

  int64_t Ts(size_t i) const { return m_media.videoPackets[i].timestamp; }
  void Push(size_t i, bool preroll = false) {
    m_packets.Push(new test::Packet(m_media.videoPackets[i], preroll));
  }
  void PushRange(size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) Push(i);
  }

  FrameQueue<VideoFrame, CountLimit>& Output() { return *m_decoder->GetFrameQueue(); }

  // The timestamps of every picture until the output is finished and empty.
  std::vector<int64_t> DrainUntilFinished() {
    std::vector<int64_t> timestamps;
    test::DrainUntilFinished(Output(), [&](OwnedFrame<VideoFrame> frame) {
      timestamps.push_back(frame->timestamp);
    });
    return timestamps;
  }

  std::vector<int64_t> TimestampsOf(std::initializer_list<size_t> indices) const {
    std::vector<int64_t> out;
    for (size_t i : indices) out.push_back(Ts(i));
    return out;
  }

  // With nobody taking pictures: wait until the conversion thread holds a
  // converted picture it cannot push (5 queued + 1 held) and the packet
  // queue is down to `packetsLeft`.
  bool WaitUntilStalled(uint32_t packetsLeft) {
    return test::Eventually([&] {
      return Output().Size() == 5 && LiveBlocks("VideoFrame") == 6 && m_packets.Size() == packetsLeft;
    });
  }

  test::WebmContents m_media;
  VideoMetadata m_metadata;
  FrameQueue<IEncodedFrame, CountLimit> m_packets{CountLimit{0xFFFFFFFFu}};
  Dav1dDecoder* m_decoder = nullptr;
};

// Three passes over a clip (timestamps shifted as in loop mode), with the
// clip's own AV1 data as its alpha: every picture arrives in order with its
// packet's timestamp, in its picture buffer (no copy frame), with the alpha
// plane in its pixels, and the pools stop growing after the pipeline's
// capacity (5 queued + 1 held per thread).
TEST_F(Dav1dDecoderTest, DecodesEveryPictureWithItsPacketsTimestampWithoutSteadyAllocation) {
  Open("av1_opus");
  std::vector<int64_t> expected;
  const int64_t duration = 2000000000;
  for (int pass = 0; pass < 3; ++pass) {
    for (test::PacketData packet : m_media.videoPackets) {
      packet.timestamp += pass * duration;
      packet.hasAlpha = true;
      packet.alpha = packet.chunks[0];
      expected.push_back(packet.timestamp);
      m_packets.Push(new test::Packet(packet));
    }
  }
  m_packets.SetFinished();
  bool sawTranslucent = false;
  std::vector<int64_t> got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    OwnedFrame<VideoFrame> frame = Output().Pop();
    if (!frame) break;
    EXPECT_EQ(frame->width, 96u);
    EXPECT_EQ(frame->height, 64u);
    for (uint32_t i = 0; i < 96 * 64 && !sawTranslucent; ++i) {
      sawTranslucent = frame->pixels[4 * i + 3] != 255;
    }
    got.push_back(frame->timestamp);
  }
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(sawTranslucent) << "the alpha plane reaches the pixels";
  EXPECT_EQ(LiveBlocks("VpxDecoder::YuvFrame"), 0u);  // AV1 alpha too goes on uncopied
  // dav1d's eight references per context plus the pictures in flight.
  EXPECT_LE(LiveBlocks("Dav1dDecoder::PictureBuffer"), 2 * 9u + 7u);
  EXPECT_LE(LiveBlocks("VideoFrame"), 7u);

  std::vector<std::string> zones;
  for (const auto& z : vesk_host::ProfilerZones()) {
    if (z.flags == 2) zones.push_back(z.name);
  }
  EXPECT_NE(std::find(zones.begin(), zones.end(), "Dav1dDecoder::DecodeThread"), zones.end());
  EXPECT_NE(std::find(zones.begin(), zones.end(), "Dav1dDecoder::ConvertThread"), zones.end());
  EXPECT_NE(std::find(zones.begin(), zones.end(), "Dav1dDecoder::AlphaThread"), zones.end());
  bool poolMutex = false;
  for (const auto& m : vesk_host::RegisteredMutexes()) {
    poolMutex |= m.className == "Dav1dDecoder" && m.memberName == "m_poolMutex";
  }
  EXPECT_TRUE(poolMutex);
}

// Pictures counted in "VideoPlayer/latePicturesDropped" so far.
int64_t LateDrops() { return vesk_host::Statistics()["VideoPlayer/latePicturesDropped"].sum; }

struct LateCase {
  bool keyFrame;   // test the key frame (packet 0) or a later one (packet 1)
  int64_t before;  // how far the picture lies before the threshold (ns)
  bool shown;
};
void PrintTo(const LateCase& c, std::ostream* os) {
  *os << (c.keyFrame ? "key frame " : "other frame ") << c.before << " ns before";
}

class Dav1dLateTest : public Dav1dDecoderTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(Dav1dLateTest, LatePicturesAreDroppedExceptKeyFramesWithin10ms) {
  const LateCase& c = GetParam();
  Open("av1_opus");
  // Shift the clip so that packet 0 does not sit at 0.
  for (auto& p : m_media.videoPackets) p.timestamp += 1000000000;
  std::vector<int64_t> expected;
  const int64_t dropsBefore = LateDrops();
  if (c.keyFrame) {
    m_decoder->SetSkipUntil(Ts(0) + c.before);
    Push(0);
    if (c.shown) expected.push_back(Ts(0));
  } else {
    Push(0);
    ASSERT_TRUE(test::Eventually([&] { return Output().Size() == 1; }));
    m_decoder->SetSkipUntil(Ts(1) + c.before);
    Push(1);
    expected.push_back(Ts(0));
    if (c.shown) expected.push_back(Ts(1));
  }
  m_packets.SetFinished();
  EXPECT_EQ(DrainUntilFinished(), expected);
  EXPECT_EQ(LateDrops() - dropsBefore, c.shown ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, Dav1dLateTest,
                         ::testing::Values(LateCase{true, 0, true}, LateCase{true, 10000000, true},
                                           LateCase{true, 10000001, false},
                                           LateCase{false, 0, true}, LateCase{false, 1, false}));

TEST_F(Dav1dDecoderTest, PrerollIsDecodedWithoutPicturesAndClearsTheThreshold) {
  Open("av1_opus");
  m_decoder->SetSkipUntil(100000000000);
  for (size_t i = 0; i < 5; ++i) Push(i, /*preroll=*/true);
  PushRange(5, 10);
  m_packets.SetFinished();
  // Without the reset, pictures 5..9 (no key frames) would all be late.
  EXPECT_EQ(DrainUntilFinished(), TimestampsOf({5, 6, 7, 8, 9}));
  EXPECT_EQ(m_decoder->GetSkipUntil(), 0);
}

// A late picture is dropped by the conversion only while a newer one waits.
TEST_F(Dav1dDecoderTest, ConversionDropsLatePicturesOnlyWhenANewerOneWaits) {
  Open("av1_opus");
  PushRange(0, 13);
  // 0..4 queued, 5 held by the conversion, 6..10 between the threads, 11
  // held by the decode thread (its late test already passed).
  ASSERT_TRUE(WaitUntilStalled(1));
  const int64_t dropsBefore = LateDrops();
  m_decoder->SetSkipUntil(Ts(10));
  m_packets.SetFinished();
  EXPECT_EQ(DrainUntilFinished(), TimestampsOf({0, 1, 2, 3, 4, 5, 10, 11, 12}));
  EXPECT_EQ(LateDrops() - dropsBefore, 4);  // 6 to 9
}

TEST_F(Dav1dDecoderTest, FlushMarkerEmptiesBothQueuesAndClearsTheThreshold) {
  Open("av1_opus");
  PushRange(0, 8);
  ASSERT_TRUE(WaitUntilStalled(0));
  m_decoder->SetSkipUntil(100000000000);
  EXPECT_TRUE(m_decoder->CatchUpWithSeek(0));
  EXPECT_FALSE(m_decoder->CatchUpWithSeek(4));
  m_packets.Push(test::Packet::FlushMarker(Ts(15), 4));
  PushRange(15, 20);  // 15 is a key frame
  m_packets.SetFinished();
  // Once the decoder says it has passed the seek, nothing from before it is left.
  ASSERT_TRUE(test::Eventually([&] { return m_decoder->CatchUpWithSeek(4); }));
  int64_t front = Ts(15);
  Output().WithFront([&](VideoFrame* frame) {
    if (frame != nullptr) front = frame->timestamp;
  });
  EXPECT_GE(front, Ts(15));
  // Nobody has taken a picture: what is left is exactly what follows the seek.
  ASSERT_TRUE(test::Eventually([&] { return Output().IsFinished() && Output().Size() == 5; }));
  EXPECT_EQ(m_decoder->GetSkipUntil(), 0);
  EXPECT_EQ(DrainUntilFinished(), TimestampsOf({15, 16, 17, 18, 19}));
}

// A seek while the pipeline is blocked on a full output: asking the decoder
// to catch up discards the stale pictures until it has reached the marker;
// from then on the output holds the new position only.
TEST_F(Dav1dDecoderTest, AStalledDecoderCatchesUpWithASeek) {
  Open("av1_opus");
  PushRange(0, 20);
  ASSERT_TRUE(WaitUntilStalled(8));
  m_packets.Flush();  // as the parser's Seek does
  m_packets.Push(test::Packet::FlushMarker(Ts(15), 1));
  PushRange(15, 20);
  m_packets.SetFinished();
  ASSERT_TRUE(test::Eventually([&] { return m_decoder->CatchUpWithSeek(1); }));
  EXPECT_EQ(DrainUntilFinished(), TimestampsOf({15, 16, 17, 18, 19}));
}

TEST_F(Dav1dDecoderTest, DestructionReleasesBothBlockedThreads) {
  Open("av1_opus");
  PushRange(0, 20);
  ASSERT_TRUE(WaitUntilStalled(8));
  Close();  // joins both threads; the leak check sees every frame freed
}

TEST_F(Dav1dDecoderTest, AllPicturesOfAPacketCarryItsTimestamp) {
  Open("av1_opus");
  test::PacketData laced{Ts(3), {}, false, {}};
  for (size_t i = 0; i < 3; ++i) laced.chunks.push_back(m_media.videoPackets[i].chunks[0]);
  m_packets.Push(new test::Packet(laced));
  m_packets.SetFinished();
  EXPECT_EQ(DrainUntilFinished(), std::vector<int64_t>(3, Ts(3)));
}

class Dav1dInPlaceTest : public Dav1dDecoderTest,
                         public ::testing::WithParamInterface<const char*> {};

// 8-bit 4:2:0 and 4:4:4 pictures reach the conversion in the buffers dav1d
// decoded them into: no copy frame is made, and the buffers stay within
// dav1d's references (8, plus the one being decoded) and the pictures in
// flight (7).
TEST_P(Dav1dInPlaceTest, PicturesAreHandedOnInTheirPictureBuffers) {
  Open(GetParam());
  PushRange(0, m_media.videoPackets.size());
  m_packets.SetFinished();
  std::vector<int64_t> expected;
  for (const test::PacketData& packet : m_media.videoPackets) expected.push_back(packet.timestamp);
  EXPECT_EQ(DrainUntilFinished(), expected);
  EXPECT_EQ(LiveBlocks("VpxDecoder::YuvFrame"), 0u);
  EXPECT_GT(LiveBlocks("Dav1dDecoder::PictureBuffer"), 0u);
  EXPECT_LE(LiveBlocks("Dav1dDecoder::PictureBuffer"), 16u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Dav1dInPlaceTest, ::testing::Values("av1_opus", "av1_444"));

class Dav1dFormatTest : public Dav1dDecoderTest, public ::testing::WithParamInterface<const char*> {};

// 4:2:2, monochrome and high bit depth pictures are not dropped: each arrives,
// with its packet's timestamp, reduced into a pooled 8-bit frame (the frame
// buffers hold only what the conversion takes as it is), and the pool stays
// within the pipeline's capacity.
TEST_P(Dav1dFormatTest, PicturesOfEveryLayoutAndDepthArriveThroughPooledFrames) {
  Open(GetParam());
  PushRange(0, m_media.videoPackets.size());
  m_packets.SetFinished();
  std::vector<int64_t> expected;
  for (const test::PacketData& packet : m_media.videoPackets) expected.push_back(packet.timestamp);
  EXPECT_EQ(DrainUntilFinished(), expected);
  EXPECT_GT(LiveBlocks("VpxDecoder::YuvFrame"), 0u);
  EXPECT_LE(LiveBlocks("VpxDecoder::YuvFrame"), 7u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Dav1dFormatTest,
                         ::testing::Values("av1_420_10bit", "av1_422_12bit", "av1_mono"));

class Dav1dAllocationTest : public Dav1dDecoderTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(Dav1dAllocationTest, APictureWithoutAFrameIsDropped) {
  Open("av1_opus");
  vesk_host::FailTrackedAllocations(GetParam(), 1);
  PushRange(0, 4);
  m_packets.SetFinished();
  EXPECT_EQ(DrainUntilFinished(), TimestampsOf({1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Frames, Dav1dAllocationTest,
                         ::testing::Values("VideoFrame"));

TEST_F(Dav1dDecoderTest, BadPacketsYieldNothingAndDecodingGoesOn) {
  Open("av1_opus");
  const auto& key = m_media.videoPackets[0].chunks[0];
  m_packets.Push(new test::Packet(test::PacketData{1, {}, false, {}}));  // no chunks
  m_packets.Push(new test::Packet(test::PacketData{2, {std::vector<uint8_t>(999, 0x5A)}, false, {}}));
  m_packets.Push(new test::Packet(
      test::PacketData{3, {std::vector<uint8_t>(key.begin(), key.begin() + 30)}, false, {}}));
  m_packets.Push(new test::Packet(test::PacketData{4, {{}}, true, {0x01, 0x02}}));
  PushRange(0, 3);
  m_packets.SetFinished();
  EXPECT_EQ(DrainUntilFinished(), TimestampsOf({0, 1, 2}));
}

TEST_F(Dav1dDecoderTest, FactoryMakesADav1dDecoderForAv1) {
  FrameQueue<IEncodedFrame, CountLimit> packets(CountLimit{30});
  packets.SetFinished();
  VideoMetadata metadata{VideoCodec::AV1, 96, 64, false};
  IVideoDecoder* decoder = CreateVideoDecoder(&metadata, &packets).release();
  ASSERT_NE(decoder, nullptr);
  EXPECT_NE(dynamic_cast<Dav1dDecoder*>(decoder), nullptr);
  EXPECT_EQ(LiveBlocks("CreateVideoDecoder/Dav1dDecoder"), 1u);
  EXPECT_EQ(vesk_host::TrackedBySite()["IVideoDecoder:19"].blocks, 1u);
  EXPECT_EQ(decoder->GetError(), VideoDecoderError::kNone);
  delete decoder;
  EXPECT_EQ(LiveBlocks("CreateVideoDecoder/Dav1dDecoder"), 0u);
  vesk_host::FailTrackedAllocations("CreateVideoDecoder/Dav1dDecoder", 1);
  EXPECT_EQ(CreateVideoDecoder(&metadata, &packets), nullptr);
}

TEST_F(Dav1dDecoderTest, UnsupportedCodecStartsNoThreadAndReportsError) {
  FrameQueue<IEncodedFrame, CountLimit> packets(CountLimit{30});
  for (VideoCodec codec : {VideoCodec::None, VideoCodec::VP9}) {
    VideoMetadata other{codec, 96, 64, false};
    const auto zonesBefore = vesk_host::ProfilerZones();
    auto* decoder = ZemNewTracked<Dav1dDecoder>("test", "test", 1, &other, &packets);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->GetError(), VideoDecoderError::kUnsupportedCodec);
    delete decoder;  // nothing to join, even with the packet queue open
    EXPECT_TRUE(test::ZonesOpenedSince(zonesBefore).empty()) << "no thread ran";
  }
}

}  // namespace

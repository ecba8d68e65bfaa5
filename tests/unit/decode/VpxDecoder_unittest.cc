#include "decode/VpxDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "TestWebmReader.h"
#include "VeskHost.h"

namespace {

uint64_t LiveBlocks(const char* tag) { return vesk_host::TrackedByTag()[tag].blocks; }

class VpxDecoderTest : public test::TrackedLeakCheck {
 protected:
  void Open(const std::string& fixture) {
    m_media = test::ReadWebm(fixture + ".webm");
    ASSERT_TRUE(m_media.ok);
    m_metadata = m_media.video;
    m_decoder = static_cast<VpxDecoder*>(CreateVideoDecoder(&m_metadata, &m_packets).release());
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
  VpxDecoder* m_decoder = nullptr;
};

// Three passes over a clip (timestamps shifted as in loop mode): every
// picture arrives in order with its packet's timestamp, and the pools stop
// growing after the pipeline's capacity (5 queued + 1 held per thread).
TEST_F(VpxDecoderTest, DecodesEveryPictureWithItsPacketsTimestampWithoutSteadyAllocation) {
  Open("vp9_alpha");
  std::vector<int64_t> expected;
  const int64_t duration = 2000000000;
  for (int pass = 0; pass < 3; ++pass) {
    for (test::PacketData packet : m_media.videoPackets) {
      packet.timestamp += pass * duration;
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
  EXPECT_EQ(LiveBlocks("VpxDecoder::YuvFrame"), 0u);  // VP9 alpha too goes on uncopied
  EXPECT_LE(LiveBlocks("VpxDecoder::FrameBuffer"), 2 * 12u + 7u);
  EXPECT_LE(LiveBlocks("VideoFrame"), 7u);

  std::vector<std::string> zones;
  for (const auto& z : vesk_host::ProfilerZones()) {
    if (z.flags == 2) zones.push_back(z.name);
  }
  EXPECT_NE(std::find(zones.begin(), zones.end(), "VpxDecoder::DecodeThread"), zones.end());
  EXPECT_NE(std::find(zones.begin(), zones.end(), "VpxDecoder::ConvertThread"), zones.end());
  bool poolMutex = false;
  for (const auto& m : vesk_host::RegisteredMutexes()) {
    poolMutex |= m.className == "VpxDecoder" && m.memberName == "m_poolMutex";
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

class VpxLateTest : public VpxDecoderTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(VpxLateTest, LatePicturesAreDroppedExceptKeyFramesWithin10ms) {
  const LateCase& c = GetParam();
  Open("vp8_vorbis");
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

INSTANTIATE_TEST_SUITE_P(Thresholds, VpxLateTest,
                         ::testing::Values(LateCase{true, 0, true}, LateCase{true, 10000000, true},
                                           LateCase{true, 10000001, false},
                                           LateCase{false, 0, true}, LateCase{false, 1, false}));

TEST_F(VpxDecoderTest, PrerollIsDecodedWithoutPicturesAndClearsTheThreshold) {
  Open("vp8_vorbis");
  m_decoder->SetSkipUntil(100000000000);
  for (size_t i = 0; i < 5; ++i) Push(i, /*preroll=*/true);
  PushRange(5, 10);
  m_packets.SetFinished();
  // Without the reset, pictures 5..9 (no key frames) would all be late.
  EXPECT_EQ(DrainUntilFinished(), TimestampsOf({5, 6, 7, 8, 9}));
  EXPECT_EQ(m_decoder->GetSkipUntil(), 0);
}

// A late picture is dropped by the conversion only while a newer one waits.
TEST_F(VpxDecoderTest, ConversionDropsLatePicturesOnlyWhenANewerOneWaits) {
  Open("vp8_vorbis");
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

TEST_F(VpxDecoderTest, FlushMarkerEmptiesBothQueuesAndClearsTheThreshold) {
  Open("vp8_vorbis");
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
TEST_F(VpxDecoderTest, AStalledDecoderCatchesUpWithASeek) {
  Open("vp8_vorbis");
  PushRange(0, 20);
  ASSERT_TRUE(WaitUntilStalled(8));
  m_packets.Flush();  // as the parser's Seek does
  m_packets.Push(test::Packet::FlushMarker(Ts(15), 1));
  PushRange(15, 20);
  m_packets.SetFinished();
  ASSERT_TRUE(test::Eventually([&] { return m_decoder->CatchUpWithSeek(1); }));
  EXPECT_EQ(DrainUntilFinished(), TimestampsOf({15, 16, 17, 18, 19}));
}

TEST_F(VpxDecoderTest, DestructionReleasesBothBlockedThreads) {
  Open("vp8_vorbis");
  PushRange(0, 20);
  ASSERT_TRUE(WaitUntilStalled(8));
  Close();  // joins both threads; the leak check sees every frame freed
}

TEST_F(VpxDecoderTest, AllPicturesOfAPacketCarryItsTimestamp) {
  Open("vp8_vorbis");
  test::PacketData laced{Ts(3), {}, false, {}};
  for (size_t i = 0; i < 3; ++i) laced.chunks.push_back(m_media.videoPackets[i].chunks[0]);
  m_packets.Push(new test::Packet(laced));
  m_packets.SetFinished();
  EXPECT_EQ(DrainUntilFinished(), std::vector<int64_t>(3, Ts(3)));
}

// VP9 pictures without alpha reach the conversion in the buffers libvpx
// decoded them into: no copy frame is made, and the buffers stay within
// libvpx's frame slots (12) plus the pictures in flight (7).
TEST_F(VpxDecoderTest, Vp9PicturesAreHandedOnInTheirFrameBuffers) {
  Open("vp9_vorbis_48k");
  PushRange(0, m_media.videoPackets.size());
  m_packets.SetFinished();
  std::vector<int64_t> expected;
  for (const test::PacketData& packet : m_media.videoPackets) expected.push_back(packet.timestamp);
  EXPECT_EQ(DrainUntilFinished(), expected);
  EXPECT_EQ(LiveBlocks("VpxDecoder::YuvFrame"), 0u);
  EXPECT_GT(LiveBlocks("VpxDecoder::FrameBuffer"), 0u);
  EXPECT_LE(LiveBlocks("VpxDecoder::FrameBuffer"), 19u);
}

class VpxFormatTest : public VpxDecoderTest, public ::testing::WithParamInterface<const char*> {};

// 4:2:2, 4:4:0 and high bit depth pictures are not dropped: each arrives,
// with its packet's timestamp, reduced into a pooled 8-bit frame (the frame
// buffers hold only what the conversion takes as it is), and the pool stays
// within the pipeline's capacity.
TEST_P(VpxFormatTest, PicturesOfEveryLayoutAndDepthArriveThroughPooledFrames) {
  Open(GetParam());
  PushRange(0, m_media.videoPackets.size());
  m_packets.SetFinished();
  std::vector<int64_t> expected;
  for (const test::PacketData& packet : m_media.videoPackets) expected.push_back(packet.timestamp);
  EXPECT_EQ(DrainUntilFinished(), expected);
  EXPECT_GT(LiveBlocks("VpxDecoder::YuvFrame"), 0u);
  EXPECT_LE(LiveBlocks("VpxDecoder::YuvFrame"), 7u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VpxFormatTest,
                         ::testing::Values("vp9_422", "vp9_440", "vp9_420_10bit",
                                           "vp9_444_12bit"));

class VpxAllocationTest : public VpxDecoderTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(VpxAllocationTest, APictureWithoutAFrameIsDropped) {
  Open("vp8_vorbis");
  vesk_host::FailTrackedAllocations(GetParam(), 1);
  PushRange(0, 4);
  m_packets.SetFinished();
  EXPECT_EQ(DrainUntilFinished(), TimestampsOf({1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Frames, VpxAllocationTest,
                         ::testing::Values("VpxDecoder::YuvFrame", "VideoFrame"));

// Only the first bad packet is logged.
TEST_F(VpxDecoderTest, BadPacketsYieldNothingAndDecodingGoesOn) {
  vesk_host::ClearLog();
  Open("vp8_vorbis");
  const auto& key = m_media.videoPackets[0].chunks[0];
  m_packets.Push(new test::Packet(test::PacketData{1, {}, false, {}}));  // no chunks
  m_packets.Push(new test::Packet(test::PacketData{2, {std::vector<uint8_t>(999, 0x5A)}, false, {}}));
  m_packets.Push(new test::Packet(
      test::PacketData{3, {std::vector<uint8_t>(key.begin(), key.begin() + 30)}, false, {}}));
  m_packets.Push(new test::Packet(test::PacketData{4, {{}}, true, {0x01, 0x02}}));
  PushRange(0, 3);
  m_packets.SetFinished();
  EXPECT_EQ(DrainUntilFinished(), TimestampsOf({0, 1, 2}));
  std::vector<vesk_host::LogLine> lines = vesk_host::LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].channel, "_videoplayer/Main");
  EXPECT_EQ(lines[0].text, "VpxDecoder: skipped a packet at 0 ms that could not be decoded "
                           "(later ones are skipped unlogged)");
}

TEST_F(VpxDecoderTest, FactoryMakesDecodersForVp8AndVp9Only) {
  FrameQueue<IEncodedFrame, CountLimit> packets(CountLimit{30});
  packets.SetFinished();
  for (VideoCodec codec : {VideoCodec::VP8, VideoCodec::VP9}) {
    VideoMetadata metadata{codec, 96, 64, false};
    IVideoDecoder* decoder = CreateVideoDecoder(&metadata, &packets).release();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(LiveBlocks("CreateVideoDecoder/VpxDecoder"), 1u);
    EXPECT_EQ(vesk_host::TrackedBySite()["IVideoDecoder:15"].blocks, 1u);
    EXPECT_EQ(decoder->GetError(), VideoDecoderError::kNone);
    delete decoder;
    EXPECT_EQ(LiveBlocks("CreateVideoDecoder/VpxDecoder"), 0u);
  }
  VideoMetadata none{VideoCodec::None, 96, 64, false};
  EXPECT_EQ(CreateVideoDecoder(&none, &packets), nullptr);
  VideoMetadata vp8{VideoCodec::VP8, 96, 64, false};
  vesk_host::FailTrackedAllocations("CreateVideoDecoder/VpxDecoder", 1);
  EXPECT_EQ(CreateVideoDecoder(&vp8, &packets), nullptr);
}

TEST_F(VpxDecoderTest, UnsupportedCodecStartsNoThreadAndReportsError) {
  FrameQueue<IEncodedFrame, CountLimit> packets(CountLimit{30});
  VideoMetadata none{VideoCodec::None, 96, 64, false};
  const auto zonesBefore = vesk_host::ProfilerZones();
  auto* decoder = ZemNewTracked<VpxDecoder>("test", "test", 1, &none, &packets);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->GetError(), VideoDecoderError::kUnsupportedCodec);
  delete decoder;  // nothing to join, even with the packet queue open
  EXPECT_TRUE(test::ZonesOpenedSince(zonesBefore).empty()) << "no thread ran";
}

}  // namespace

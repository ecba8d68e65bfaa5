#include "decode/VpxDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "VideoDecoderFixture.h"
#include "VeskHost.h"

namespace {

class VpxDecoderTest : public test::VideoDecoderFixture<VpxDecoder> {};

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

}  // namespace

#include "decode/VpxDecoder.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VideoDecoderFixture.h"
#include "VeskHost.h"

namespace {

class VpxDecoderTest : public test::VideoDecoderFixture<VpxDecoder> {};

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
    // release() gives up the smart pointer's ownership, so the block count can be read again after
    // an explicit delete.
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

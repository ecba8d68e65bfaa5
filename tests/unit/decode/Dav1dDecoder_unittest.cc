#include "decode/Dav1dDecoder.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VideoDecoderFixture.h"

namespace {

class Dav1dDecoderTest : public test::VideoDecoderFixture<Dav1dDecoder> {};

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

TEST_F(Dav1dDecoderTest, FactoryMakesADav1dDecoderForAv1) {
  FrameQueue<IEncodedFrame, CountLimit> packets(CountLimit{30});
  packets.SetFinished();
  VideoMetadata metadata{VideoCodec::AV1, 96, 64, false};
  // The test takes the raw pointer out of its owner so that it can delete the decoder itself and
  // compare the site's live blocks before and after: 1, then 0.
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

}  // namespace

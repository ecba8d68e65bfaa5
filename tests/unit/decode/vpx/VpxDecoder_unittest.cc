#include "decode/vpx/VpxDecoder.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VeskHost.h"
#include "VideoDecoderFixture.h"
#include "decode/CreateVideoDecoder.h"

namespace {

class VpxDecoderTest : public test::VideoDecoderFixture<VpxDecoder> {};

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

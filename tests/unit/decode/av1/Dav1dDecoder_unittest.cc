#include "decode/av1/Dav1dDecoder.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VideoDecoderFixture.h"
#include "decode/CreateVideoDecoder.h"

namespace {

class Dav1dDecoderTest : public test::VideoDecoderFixture<Dav1dDecoder> {};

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

}  // namespace

#include "decode/vpx/VpxFrameBuffers.h"

#include <gtest/gtest.h>
#include <optional>

#include "TestSupport.h"

namespace {

class VpxFrameBuffersTest : public test::TrackedLeakCheck {
 protected:
  // What libvpx does: asks for a buffer of `size`.
  vpx_codec_frame_buffer_t Get(size_t size) {
    vpx_codec_frame_buffer_t buffer{};
    EXPECT_EQ(VpxFrameBuffers::Get(&Store(), size, &buffer), 0);
    EXPECT_GE(buffer.size, size);
    return buffer;
  }
  void Release(vpx_codec_frame_buffer_t& buffer) {
    EXPECT_EQ(VpxFrameBuffers::Release(&Store(), &buffer), 0);
  }
  // A 4:2:0 image of 6x4 laid out in `buffer` with a row stride of 8.
  static vpx_image_t ImageIn(const vpx_codec_frame_buffer_t& buffer) {
    vpx_image_t image{};
    image.fmt = VPX_IMG_FMT_I420;
    image.d_w = 6;
    image.d_h = 4;
    image.x_chroma_shift = image.y_chroma_shift = 1;
    image.planes[VPX_PLANE_Y] = buffer.data + 8;
    image.planes[VPX_PLANE_U] = buffer.data + 48;
    image.planes[VPX_PLANE_V] = buffer.data + 64;
    image.stride[VPX_PLANE_Y] = 8;
    image.stride[VPX_PLANE_U] = image.stride[VPX_PLANE_V] = 4;
    image.fb_priv = buffer.priv;
    return image;
  }
  static constexpr YuvFrame::Geometry kGeometry{6, 4, 1, false};

  VpxFrameBuffers& Store() { return *m_buffers; }
  // The store goes before the leak check looks.
  void TearDown() override {
    m_buffers.reset();
    test::TrackedLeakCheck::TearDown();
  }

  ZemMutex m_poolMutex{"VpxFrameBuffersTest", "m_poolMutex", 0};
  std::optional<VpxFrameBuffers> m_buffers{std::in_place, m_poolMutex};
};

TEST_F(VpxFrameBuffersTest, AWrappedPictureShowsTheImageInPlace) {
  vpx_codec_frame_buffer_t buffer = Get(96);
  const vpx_image_t image = ImageIn(buffer);
  YuvFrame* frame = Store().Wrap(image, nullptr, kGeometry);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->planeY, buffer.data + 8);
  EXPECT_EQ(frame->planeU, buffer.data + 48);
  EXPECT_EQ(frame->planeV, buffer.data + 64);
  EXPECT_EQ(frame->planeA, nullptr);
  EXPECT_EQ(frame->strideY, 8u);
  EXPECT_EQ(frame->strideC, 4u);
  EXPECT_EQ(frame->width, 6u);
  EXPECT_EQ(frame->height, 4u);
  EXPECT_EQ(frame->ChromaWidth(), 3u);
  EXPECT_FALSE(frame->IsMarker());
  // Shown twice while the first is still out: the caller copies instead.
  EXPECT_EQ(Store().Wrap(image, nullptr, kGeometry), nullptr);
  EXPECT_TRUE(Store().Return(frame));
  Release(buffer);
}

// A picture with alpha holds both buffers until it is returned; an alpha
// picture of another size is not shown in place.
TEST_F(VpxFrameBuffersTest, APictureWithAlphaHoldsTheAlphaBufferToo) {
  vpx_codec_frame_buffer_t mainBuffer = Get(96);
  vpx_codec_frame_buffer_t alphaBuffer = Get(96);
  const vpx_image_t main = ImageIn(mainBuffer);
  vpx_image_t alpha = ImageIn(alphaBuffer);
  alpha.d_w = 5;
  EXPECT_EQ(Store().Wrap(main, &alpha, {6, 4, 1, true}), nullptr);
  alpha.d_w = 6;
  YuvFrame* frame = Store().Wrap(main, &alpha, {6, 4, 1, true});
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->planeA, alphaBuffer.data + 8);
  EXPECT_EQ(frame->strideA, 8u);
  EXPECT_EQ(Store().Wrap(alpha, nullptr, kGeometry), nullptr);  // held as alpha
  Release(mainBuffer);
  Release(alphaBuffer);
  vpx_codec_frame_buffer_t third = Get(96);
  EXPECT_NE(third.data, mainBuffer.data);
  EXPECT_NE(third.data, alphaBuffer.data);
  EXPECT_TRUE(Store().Return(frame));
  vpx_codec_frame_buffer_t fourth = Get(96);
  vpx_codec_frame_buffer_t fifth = Get(96);
  EXPECT_EQ(Store().BufferCount(), 3u);  // both came back
  Release(third);
  Release(fourth);
  Release(fifth);
}

TEST_F(VpxFrameBuffersTest, ABufferIsReusedOnlyWhenNeitherLibvpxNorAPictureHoldsIt) {
  vpx_codec_frame_buffer_t first = Get(96);
  YuvFrame* frame = Store().Wrap(ImageIn(first), nullptr, kGeometry);
  ASSERT_NE(frame, nullptr);
  Release(first);  // libvpx is done with it, the conversion is not
  vpx_codec_frame_buffer_t second = Get(96);
  EXPECT_NE(second.data, first.data);
  EXPECT_TRUE(Store().Return(frame));
  vpx_codec_frame_buffer_t third = Get(96);
  EXPECT_EQ(third.data, first.data);  // free again
  // Still held by libvpx: not handed out even though no picture holds it.
  vpx_codec_frame_buffer_t fourth = Get(96);
  EXPECT_NE(fourth.data, third.data);
  EXPECT_NE(fourth.data, second.data);
  EXPECT_EQ(Store().BufferCount(), 3u);
  Release(second);
  Release(third);
  Release(fourth);
}

TEST_F(VpxFrameBuffersTest, ALargerRequestReplacesAFreeBufferThatIsTooSmall) {
  vpx_codec_frame_buffer_t small = Get(96);
  Release(small);
  vpx_codec_frame_buffer_t large = Get(4096);
  EXPECT_EQ(Store().BufferCount(), 1u);
  Release(large);
  vpx_codec_frame_buffer_t again = Get(96);  // the large one fits a small request
  EXPECT_EQ(again.data, large.data);
  Release(again);
}

TEST_F(VpxFrameBuffersTest, ForeignFramesAndImagesAreRefused) {
  YuvFrame* own = YuvFrame::Allocate(kGeometry);
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(Store().Return(own));
  ZEMFreeWithTracking(own);
  vpx_image_t image{};
  EXPECT_EQ(Store().Wrap(image, nullptr, kGeometry), nullptr);  // not decoded into a buffer
  vpx_codec_frame_buffer_t buffer = Get(96);
  // Alpha that is not in another of the buffers: copied.
  const vpx_image_t main = ImageIn(buffer);
  EXPECT_EQ(Store().Wrap(main, nullptr, {6, 4, 1, true}), nullptr);
  EXPECT_EQ(Store().Wrap(main, &main, {6, 4, 1, true}), nullptr);
  vpx_image_t foreign = main;
  uint8_t elsewhere = 0;
  foreign.fb_priv = &elsewhere;
  EXPECT_EQ(Store().Wrap(main, &foreign, {6, 4, 1, true}), nullptr);
  EXPECT_EQ(Store().Wrap(foreign, nullptr, kGeometry), nullptr);
  Release(buffer);
}

TEST_F(VpxFrameBuffersTest, ABufferThatCannotBeHadFailsTheRequest) {
  vesk_host::FailTrackedAllocations("VpxDecoder::FrameBuffer", 1);
  vpx_codec_frame_buffer_t buffer{};
  EXPECT_LT(VpxFrameBuffers::Get(&Store(), 96, &buffer), 0);
  EXPECT_LT(VpxFrameBuffers::Get(&Store(), size_t{1} << 32, &buffer), 0);  // beyond 32 bits
  EXPECT_EQ(Store().BufferCount(), 0u);
}

}  // namespace

#include "decode/av1/Dav1dPictureBuffers.h"

#include <cctype>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

class Dav1dPictureBuffersTest : public test::TrackedLeakCheck {
 protected:
  // What dav1d does: asks for a picture of these parameters.
  Dav1dPicture Allocate(int w, int h, Dav1dPixelLayout layout, int bpc, int expect = 0) {
    Dav1dPicture picture{};
    picture.p.w = w;
    picture.p.h = h;
    picture.p.layout = layout;
    picture.p.bpc = bpc;
    Dav1dPicAllocator allocator = Store().Allocator();
    EXPECT_EQ(allocator.cookie, &Store());
    EXPECT_EQ(allocator.alloc_picture_callback(&picture, allocator.cookie), expect);
    return picture;
  }
  void Release(Dav1dPicture& picture) {
    Dav1dPicAllocator allocator = Store().Allocator();
    allocator.release_picture_callback(&picture, allocator.cookie);
  }

  Dav1dPictureBuffers& Store() { return *m_buffers; }
  // The store goes before the leak check looks.
  void TearDown() override {
    m_buffers.reset();
    test::TrackedLeakCheck::TearDown();
  }

  ZemMutex m_poolMutex{"Dav1dPictureBuffersTest", "m_poolMutex", 0};
  std::optional<Dav1dPictureBuffers> m_buffers{std::in_place, m_poolMutex};
};

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

struct LayoutCase {
  Dav1dPixelLayout layout;
  int bpc;
  ptrdiff_t strideY;  // for 65x49: padded to 128 x 128 samples
  ptrdiff_t strideC;
  size_t chromaRows;
};

class Dav1dPictureLayoutTest : public Dav1dPictureBuffersTest,
                               public ::testing::WithParamInterface<LayoutCase> {};

// Planes on dav1d's alignment, padded to whole superblocks, the chroma
// planes behind the luma one with a shared stride (none when monochrome).
TEST_P(Dav1dPictureLayoutTest, PlanesAreAlignedAndPaddedToSuperblocks) {
  const LayoutCase& c = GetParam();
  Dav1dPicture picture = Allocate(65, 49, c.layout, c.bpc);
  ASSERT_NE(picture.data[0], nullptr);
  EXPECT_EQ(Address(picture.data[0]) % DAV1D_PICTURE_ALIGNMENT, 0u);
  EXPECT_EQ(picture.stride[0], c.strideY);
  EXPECT_EQ(picture.stride[1], c.strideC);
  if (c.strideC == 0) {
    EXPECT_EQ(picture.data[1], nullptr);
    EXPECT_EQ(picture.data[2], nullptr);
  } else {
    EXPECT_EQ(Address(picture.data[1]), Address(picture.data[0]) + size_t(c.strideY) * 128);
    EXPECT_EQ(Address(picture.data[2]),
              Address(picture.data[1]) + size_t(c.strideC) * c.chromaRows);
    EXPECT_EQ(Address(picture.data[2]) % DAV1D_PICTURE_ALIGNMENT, 0u);
  }
  EXPECT_NE(picture.allocator_data, nullptr);
  Release(picture);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Dav1dPictureLayoutTest,
                         ::testing::Values(LayoutCase{DAV1D_PIXEL_LAYOUT_I420, 8, 128, 64, 64},
                                           LayoutCase{DAV1D_PIXEL_LAYOUT_I422, 10, 256, 128, 128},
                                           LayoutCase{DAV1D_PIXEL_LAYOUT_I444, 12, 256, 256, 128},
                                           LayoutCase{DAV1D_PIXEL_LAYOUT_I400, 8, 128, 0, 0}));

// A buffer dav1d holds is never given out again; a released one is, and a
// larger picture replaces a free buffer that is too small.
TEST_F(Dav1dPictureBuffersTest, BuffersAreReusedOnlyOnceReleased) {
  Dav1dPicture first = Allocate(64, 64, DAV1D_PIXEL_LAYOUT_I420, 8);
  Dav1dPicture second = Allocate(64, 64, DAV1D_PIXEL_LAYOUT_I420, 8);
  EXPECT_NE(first.allocator_data, second.allocator_data);
  Release(first);
  Dav1dPicture third = Allocate(32, 32, DAV1D_PIXEL_LAYOUT_I420, 8);
  EXPECT_EQ(third.allocator_data, first.allocator_data);
  Release(third);
  Dav1dPicture large = Allocate(1920, 1080, DAV1D_PIXEL_LAYOUT_I420, 8);
  EXPECT_EQ(Store().BufferCount(), 2u);
  Release(large);
  Release(second);
}

TEST_F(Dav1dPictureBuffersTest, AFailedAllocationIsAnError) {
  vesk_host::FailTrackedAllocations("Dav1dDecoder::PictureBuffer", 1);
  Dav1dPicture picture = Allocate(64, 64, DAV1D_PIXEL_LAYOUT_I420, 8, DAV1D_ERR(ENOMEM));
  EXPECT_EQ(picture.data[0], nullptr);
  EXPECT_EQ(Store().BufferCount(), 0u);
  EXPECT_EQ(vesk_host::TrackedBySite()["Dav1dPictureBuffers:52"].blocks, 0u);
  Dav1dPicture next = Allocate(64, 64, DAV1D_PIXEL_LAYOUT_I420, 8);
  EXPECT_EQ(vesk_host::TrackedBySite()["Dav1dPictureBuffers:52"].blocks, 1u);
  Release(next);
}

TEST_F(Dav1dPictureBuffersTest, AWrappedPictureShowsItsPlanesInPlaceOnce) {
  Dav1dPicture picture = Allocate(65, 49, DAV1D_PIXEL_LAYOUT_I420, 8);
  uint8_t* y = static_cast<uint8_t*>(picture.data[0]);
  uint8_t* u = static_cast<uint8_t*>(picture.data[1]);
  Dav1dPicture same = picture;  // the same picture, shown again
  YuvFrame* frame = Store().Wrap(picture, nullptr, {65, 49, 1, false});
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->planeY, y);
  EXPECT_EQ(frame->planeU, u);
  EXPECT_EQ(frame->planeA, nullptr);
  EXPECT_EQ(frame->strideY, 128u);
  EXPECT_EQ(frame->strideC, 64u);
  EXPECT_EQ(frame->width, 65u);
  EXPECT_EQ(picture.data[0], nullptr) << "the reference moved into the frame";
  // While its frame is out, the picture is copied instead.
  EXPECT_EQ(Store().Wrap(same, nullptr, {65, 49, 1, false}), nullptr);
  EXPECT_TRUE(Store().Return(frame));
  YuvFrame other{};
  EXPECT_FALSE(Store().Return(&other));
  Release(same);
}

struct RefusedCase {
  const char* what;
  Dav1dPixelLayout layout;
  int bpc;
  YuvFrame::Geometry geometry;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

class Dav1dRefusedWrapTest : public Dav1dPictureBuffersTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

// Pictures the conversion cannot take as they are are left to the copy.
TEST_P(Dav1dRefusedWrapTest, IsLeftToTheCopy) {
  const RefusedCase& c = GetParam();
  Dav1dPicture picture = Allocate(64, 64, c.layout, c.bpc);
  Dav1dPicture kept = picture;
  EXPECT_EQ(Store().Wrap(picture, nullptr, c.geometry), nullptr);
  EXPECT_EQ(picture.data[0], kept.data[0]) << "the caller keeps its reference";
  Release(kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Dav1dRefusedWrapTest,
    ::testing::Values(RefusedCase{"10-bit", DAV1D_PIXEL_LAYOUT_I420, 10, {64, 64, 1, false}},
                      RefusedCase{"4:2:2", DAV1D_PIXEL_LAYOUT_I422, 8, {64, 64, 0, false}},
                      RefusedCase{"monochrome", DAV1D_PIXEL_LAYOUT_I400, 8, {64, 64, 1, false}},
                      RefusedCase{"4:4:4 as 4:2:0", DAV1D_PIXEL_LAYOUT_I444, 8, {64, 64, 1, false}},
                      RefusedCase{"alpha missing", DAV1D_PIXEL_LAYOUT_I420, 8, {64, 64, 1, true}}),
    [](const auto& info) {
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

TEST_F(Dav1dPictureBuffersTest, APictureFromAnotherAllocatorIsNotWrapped) {
  std::vector<uint8_t> planes(64 * 64 * 2);
  Dav1dPicture foreign{};
  foreign.p.w = foreign.p.h = 64;
  foreign.p.layout = DAV1D_PIXEL_LAYOUT_I420;
  foreign.p.bpc = 8;
  foreign.data[0] = planes.data();
  foreign.allocator_data = planes.data();
  EXPECT_EQ(Store().Wrap(foreign, nullptr, {64, 64, 1, false}), nullptr);
}

}  // namespace

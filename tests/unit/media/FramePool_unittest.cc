#include "media/FramePool.h"

#include "TestSupport.h"

namespace {

class FramePoolTest : public test::TrackedLeakCheck {
 protected:
  ZemMutex m_poolMutex{"VorbisDecoder", "m_poolMutex", 0};
};

TEST_F(FramePoolTest, PcmReuseNeedsTheExactGeometry) {
  FramePool<PcmFrame> pool(m_poolMutex);
  PcmFrame* first = pool.Acquire({2, 1024});
  ASSERT_NE(first, nullptr);
  pool.Return(first);
  EXPECT_EQ(pool.Acquire({2, 1024}), first);
  pool.Return(first);

  PcmFrame* smaller = pool.Acquire({2, 512});
  ASSERT_NE(smaller, nullptr);
  EXPECT_NE(smaller, first);
  EXPECT_EQ(pool.FreeCount(), 1u) << "the 1024-sample block stays in the free list";
  pool.Return(smaller);
}

TEST_F(FramePoolTest, NewestMatchingFrameIsReusedAndOthersKeepTheirOrder) {
  FramePool<PcmFrame> pool(m_poolMutex);
  PcmFrame* a = pool.Acquire({2, 64});
  PcmFrame* b = pool.Acquire({1, 64});
  PcmFrame* c = pool.Acquire({2, 64});
  pool.Return(a);
  pool.Return(b);
  pool.Return(c);
  EXPECT_EQ(pool.Acquire({2, 64}), c);
  EXPECT_EQ(pool.Acquire({2, 64}), a);
  EXPECT_EQ(pool.Acquire({1, 64}), b);
  for (PcmFrame* f : {a, b, c}) pool.Return(f);
}

TEST_F(FramePoolTest, PicturesOfAnotherSizeAreNotHandedOut) {
  FramePool<VideoFrame> pool(m_poolMutex);
  VideoFrame* big = pool.Acquire({64, 32});
  pool.Return(big);
  VideoFrame* other = pool.Acquire({32, 64});
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, big);
  EXPECT_EQ(other->width, 32u);
  pool.Return(other);
  EXPECT_EQ(pool.Acquire({64, 32}), big);
  pool.Return(big);
}

TEST_F(FramePoolTest, YuvMarkersAreReleasedNotPooled) {
  FramePool<YuvFrame> pool(m_poolMutex);
  pool.Return(YuvFrame::AllocateMarker());
  EXPECT_EQ(pool.FreeCount(), 0u);
  YuvFrame* withAlpha = pool.Acquire({16, 16, 1, true});
  pool.Return(withAlpha);
  EXPECT_EQ(pool.FreeCount(), 1u);
  YuvFrame* withoutAlpha = pool.Acquire({16, 16, 1, false});
  EXPECT_NE(withoutAlpha, withAlpha) << "a frame with another plane set was handed out";
  pool.Return(withoutAlpha);
  EXPECT_EQ(pool.FreeCount(), 2u);
}

TEST_F(FramePoolTest, AllocationFailureReturnsNull) {
  FramePool<VideoFrame> pool(m_poolMutex);
  vesk_host::FailTrackedAllocations("VideoFrame", 1);
  EXPECT_EQ(pool.Acquire({8, 8}), nullptr);
}

}  // namespace

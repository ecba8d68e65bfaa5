#include "media/FramePool.h"

#include <algorithm>
#include <vector>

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

  // The free 1024-sample block would be large enough for 512 samples, but the pool matches
  // geometry, not capacity.
  PcmFrame* smaller = pool.Acquire({2, 512});
  ASSERT_NE(smaller, nullptr);
  EXPECT_NE(smaller, first);
  EXPECT_EQ(pool.FreeCount(), 1u) << "the 1024-sample block stays in the free list";
  pool.Return(smaller);
}

// A block's geometry is what was allocated: one that holds fewer samples
// (filled in part, or cut at its front) comes back as its geometry still.
TEST_F(FramePoolTest, APcmBlockHoldingFewerSamplesIsReusedAsItsGeometry) {
  FramePool<PcmFrame> pool(m_poolMutex);
  PcmFrame* block = pool.Acquire({2, 4096});
  ASSERT_NE(block, nullptr);
  block->sampleCount = 3840;
  pool.Return(block);
  PcmFrame* other = pool.Acquire({2, 3840});
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, block) << "no block of 3840 samples was allocated";
  pool.Return(other);
  EXPECT_EQ(pool.Acquire({2, 4096}), block);
  pool.Return(block);
}

TEST_F(FramePoolTest, NewestMatchingFrameIsReusedAndOthersKeepTheirOrder) {
  FramePool<PcmFrame> pool(m_poolMutex);
  PcmFrame* a = pool.Acquire({2, 64});
  PcmFrame* b = pool.Acquire({1, 64});
  PcmFrame* c = pool.Acquire({2, 64});
  pool.Return(a);
  pool.Return(b);
  pool.Return(c);
  // The free list holds a, b, c: the newest match is c, then a, with the one-channel b passed
  // over.
  EXPECT_EQ(pool.Acquire({2, 64}), c);
  EXPECT_EQ(pool.Acquire({2, 64}), a);
  EXPECT_EQ(pool.Acquire({1, 64}), b);
  for (PcmFrame* f : {a, b, c}) pool.Return(f);
}

TEST_F(FramePoolTest, PicturesOfAnotherSizeAreNotHandedOut) {
  FramePool<VideoFrame> pool(m_poolMutex);
  VideoFrame* big = pool.Acquire({64, 32});
  pool.Return(big);
  // Both geometries have 2048 pixels, so a pool that compared only block sizes would hand out big
  // here.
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
  // A marker has no planes worth reusing, so Return frees it and FreeCount stays 0.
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

// Live tells what is allocated under a tag now; Allocations counts all allocations made so far, so
// an unchanged value proves reuse.
vesk_host::TrackedTotals Live(const char* tag) { return vesk_host::TrackedByTag()[tag]; }
uint64_t Allocations(const char* tag) { return vesk_host::TrackedAllocationsByTag()[tag]; }

// A stream going through ten sizes: once a size's working set is back, the
// pool holds that set and one frame of the size before, never the sizes
// before that; the current size's set is reused without an allocation.
TEST_F(FramePoolTest, PicturesOfSizesLeftBehindAreReleased) {
  constexpr size_t kWorkingSet = 6;
  FramePool<VideoFrame> pool(m_poolMutex);
  for (uint32_t step = 0; step < 10; ++step) {
    const VideoFrame::Geometry size{64 + 16 * step, 48 + 8 * step};
    std::vector<VideoFrame*> out;
    for (size_t i = 0; i < kWorkingSet; ++i) out.push_back(pool.Acquire(size));
    for (VideoFrame* frame : out) ASSERT_NE(frame, nullptr);
    for (VideoFrame* frame : out) pool.Return(frame);
    // At step 1 the pool starts with six 64x48 frames; after six 80x56 frames went out and came
    // back, those six and one 64x48 frame remain, which makes 7. Step 0 has no earlier size, hence
    // 6.
    const uint64_t kept = step == 0 ? kWorkingSet : kWorkingSet + 1;
    EXPECT_EQ(Live("VideoFrame").blocks, kept) << "step " << step;
    EXPECT_EQ(pool.FreeCount(), kept) << "step " << step;
    const uint64_t largest = uint64_t{size.width} * size.height * 4 + 1024;
    EXPECT_LE(Live("VideoFrame").bytes, kept * largest) << "step " << step;

    const uint64_t allocations = Allocations("VideoFrame");
    std::vector<VideoFrame*> again;
    for (size_t i = 0; i < kWorkingSet; ++i) again.push_back(pool.Acquire(size));
    EXPECT_EQ(Allocations("VideoFrame"), allocations) << "step " << step;
    // The newest frame goes out first, so the second set has the same pointers in another order.
    EXPECT_TRUE(std::is_permutation(again.begin(), again.end(), out.begin())) << "step " << step;
    for (VideoFrame* frame : again) pool.Return(frame);
  }
}

// Frames of the old size that come back after the change (from the queues)
// are released as they return, but for one; that one serves the old size.
TEST_F(FramePoolTest, FramesReturningAfterASizeChangeAreReleased) {
  FramePool<YuvFrame> pool(m_poolMutex);
  const YuvFrame::Geometry oldSize{32, 32, 1, false};
  const YuvFrame::Geometry newSize{48, 32, 1, false};
  std::vector<YuvFrame*> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(pool.Acquire(oldSize));
  YuvFrame* current = pool.Acquire(newSize);
  ASSERT_NE(current, nullptr);
  for (YuvFrame* frame : queued) pool.Return(frame);
  EXPECT_EQ(Live("VpxDecoder::YuvFrame").blocks, 2u) << "the new frame and one old one";
  pool.Return(current);
  EXPECT_EQ(pool.Acquire(newSize), current);
  YuvFrame* old = pool.Acquire(oldSize);
  // The first old frame to return is the one kept; the four after it were released.
  EXPECT_EQ(old, queued.front());
  pool.Return(old);
  pool.Return(current);
}

// Blocks whose sizes alternate all the time stay pooled with kEverySize:
// after the first round nothing is allocated.
TEST_F(FramePoolTest, EverySizePoolReusesAlternatingSizes) {
  FramePool<PcmFrame> pool(m_poolMutex, FramePool<PcmFrame>::kEverySize);
  // 576 appears twice, so each round has four frames out at once and the pool ends with four.
  const PcmFrame::Geometry sizes[] = {{2, 128}, {2, 576}, {2, 1024}, {2, 576}};
  uint64_t allocations = 0;
  for (int round = 0; round < 3; ++round) {
    // Round 0 fills the pool; the count taken here must still hold after rounds 1 and 2.
    if (round == 1) allocations = Allocations("PcmFrame");
    std::vector<PcmFrame*> out;
    for (const PcmFrame::Geometry& size : sizes) out.push_back(pool.Acquire(size));
    for (PcmFrame* frame : out) pool.Return(frame);
  }
  EXPECT_EQ(Allocations("PcmFrame"), allocations);
  EXPECT_EQ(pool.FreeCount(), 4u);
}

}  // namespace

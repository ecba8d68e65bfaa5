// TrackedVector, TrackedBuffer, tracked construction and the engine's
// accounting of tracked blocks.
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "TrackableContainer.h"
#include "ZEMMemory.h"

namespace {

using TrackedMemoryTest = test::TrackedLeakCheck;

TEST_F(TrackedMemoryTest, AccountingPerTagAndSiteReturnsToZero) {
  void* a = ZEMMallocWithTracking(100, "Test/a", "TestFile", 7);
  void* b = ZEMMallocWithTracking(28, "Test/a", "TestFile", 8);
  // Both blocks share a tag, so it sums to 100 + 28 = 128 bytes, while the sites, keyed as
  // file:line, stay apart.
  auto tags = vesk_host::TrackedByTag();
  EXPECT_EQ(tags["Test/a"].blocks, 2u);
  EXPECT_EQ(tags["Test/a"].bytes, 128u);
  auto sites = vesk_host::TrackedBySite();
  EXPECT_EQ(sites["TestFile:7"].bytes, 100u);
  EXPECT_EQ(sites["TestFile:8"].bytes, 28u);
  ZEMFreeWithTracking(a);
  ZEMFreeWithTracking(b);
  ZEMFreeWithTracking(nullptr);
  // The tag leaves the map with its last block; looking it up with [] would create a zero entry
  // and hide the difference.
  EXPECT_EQ(vesk_host::TrackedByTag().count("Test/a"), 0u);
}

// Each test runs in its own process, but other tracked blocks may be live:
// the figures are compared relative to the start.
TEST_F(TrackedMemoryTest, AllocationCountAndPeakBytes) {
  uint64_t count = vesk_host::TrackedAllocationCount();
  vesk_host::ResetTrackedPeak();
  uint64_t base = vesk_host::TrackedPeakBytes();
  EXPECT_EQ(base, vesk_host::TrackedTotal().bytes);
  void* a = ZEMMallocWithTracking(1000, "Test/peak", "f", 1);
  void* b = ZEMMallocWithTracking(500, "Test/peak", "f", 2);
  ZEMFreeWithTracking(a);
  void* c = ZEMMallocWithTracking(200, "Test/peak", "f", 3);
  // Arms one failure for this tag, which the next allocation uses up.
  vesk_host::FailTrackedAllocations("Test/peak", 1);
  EXPECT_EQ(ZEMMallocWithTracking(8, "Test/peak", "f", 4), nullptr);
  EXPECT_EQ(vesk_host::TrackedAllocationCount() - count, 3u);  // the failed one is not counted
  EXPECT_EQ(vesk_host::TrackedAllocationsByTag()["Test/peak"], 3u);
  // The highest point was a and b together, 1000 + 500. After a was freed, c brought the total
  // only to 700.
  EXPECT_EQ(vesk_host::TrackedPeakBytes() - base, 1500u);
  // A reset lowers the peak to the bytes still live, 500 + 200, and not to zero.
  vesk_host::ResetTrackedPeak();
  EXPECT_EQ(vesk_host::TrackedPeakBytes() - base, 700u);  // what is live now
  ZEMFreeWithTracking(b);
  ZEMFreeWithTracking(c);
  EXPECT_EQ(vesk_host::TrackedPeakBytes() - base, 700u);  // frees keep the peak
}

TEST_F(TrackedMemoryTest, FailureInjectionIsPerTagAndCounted) {
  vesk_host::FailTrackedAllocations("Test/fail", 1);
  EXPECT_EQ(ZEMMallocWithTracking(8, "Test/fail", "f", 1), nullptr);
  // Another tag is untouched by the pending failure, and the single failure for Test/fail is
  // already spent when that tag allocates again.
  void* other = ZEMMallocWithTracking(8, "Test/other", "f", 1);
  EXPECT_NE(other, nullptr);
  void* again = ZEMMallocWithTracking(8, "Test/fail", "f", 1);
  EXPECT_NE(again, nullptr);
  ZEMFreeWithTracking(other);
  ZEMFreeWithTracking(again);
}

TEST_F(TrackedMemoryTest, VectorKeepsANameOf63CharactersWholeAndTruncatesLonger) {
  const std::string name63(63, 'n');
  TrackedVector<void*> exact(name63.c_str());
  EXPECT_EQ(std::string(exact.name()), name63);
  // 70 characters: the last seven must be cut, leaving exactly the 63-character name.
  const std::string name70 = name63 + "1234567";
  TrackedVector<void*> longer(name70.c_str());
  EXPECT_EQ(std::string(longer.name()), name63);
}

TEST_F(TrackedMemoryTest, VectorStorageIsTrackedUnderItsNameAndGrowsByHalf) {
  TrackedVector<intptr_t> vector("Test::m_items");
  size_t capacities[6];
  for (int i = 0; i < 6; ++i) {
    vector.push_back(i);
    capacities[i] = vector.capacity();
  }
  // 1, 2 (1 + 0 < needed), 3, 4, 6, 6.
  EXPECT_EQ(capacities[0], 1u);
  // The new capacity is the larger of the count needed and the old capacity plus half of it,
  // rounded down: 2 + 1 = 3, 3 + 1 = 4, 4 + 2 = 6. The sixth element still fits in 6.
  EXPECT_EQ(capacities[1], 2u);
  EXPECT_EQ(capacities[2], 3u);
  EXPECT_EQ(capacities[3], 4u);
  EXPECT_EQ(capacities[4], 6u);
  EXPECT_EQ(capacities[5], 6u);
  auto tags = vesk_host::TrackedByTag();
  // One block after five growths: each old storage was freed once its elements had moved. The
  // bytes follow the capacity, not the size.
  EXPECT_EQ(tags["Test::m_items"].blocks, 1u);
  EXPECT_EQ(tags["Test::m_items"].bytes, 6 * sizeof(intptr_t));
  // The site is a fixed text in the container's accounting, so this literal has to match it
  // exactly.
  EXPECT_EQ(vesk_host::TrackedBySite()["zemcore/include/TrackableContainer:54"].blocks, 1u);

  // Removing the 1 closes the gap and keeps the order: 0, 2, 3, 4, 5.
  vector.erase(vector.begin() + 1);
  ASSERT_EQ(vector.size(), 5u);
  EXPECT_EQ(vector[0], 0);
  EXPECT_EQ(vector[1], 2);
  EXPECT_EQ(vector.back(), 5);

  // Unlike std::vector, clear gives the storage back as well, so the pointers become null and the
  // tag disappears from the accounting.
  vector.clear();
  EXPECT_EQ(vector.begin(), nullptr);
  EXPECT_EQ(vector.end(), nullptr);
  EXPECT_EQ(vector.capacity(), 0u);
  EXPECT_EQ(vesk_host::TrackedByTag().count("Test::m_items"), 0u);
}

TEST_F(TrackedMemoryTest, VectorRefusesCountsBeyond32BitSizes) {
  TrackedVector<void*> vector("Test::m_huge");
  // Written out instead of using EXPECT_THROW because the message is checked along with the type.
  try {
    vector.reserve(TrackedVector<void*>::max_size() + 1);
    FAIL() << "no length error";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "vector<T> too long");
  }
}

TEST_F(TrackedMemoryTest, VectorGrowthThatCannotAllocateThrowsBadAlloc) {
  TrackedVector<void*> vector("Test::m_failing");
  vesk_host::FailTrackedAllocations("Test::m_failing", 1);
  // The failed growth must leave the vector as it was, with no half-added element.
  EXPECT_THROW(vector.push_back(nullptr), std::bad_alloc);
  EXPECT_TRUE(vector.empty());
}

TEST_F(TrackedMemoryTest, BufferIsTrackedAtItsFixedSite) {
  {
    TrackedBuffer buffer(64, "VideoPlayer::ClearTextures");
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.size, 64u);
    EXPECT_EQ(vesk_host::TrackedBySite()["zemcore/include/ZEMMemory:136"].bytes, 64u);
  }
  // The buffer's scope has ended, and its destructor must have returned the 64 bytes.
  EXPECT_EQ(vesk_host::TrackedByTag().count("VideoPlayer::ClearTextures"), 0u);
}

TEST_F(TrackedMemoryTest, BufferWhoseAllocationFailsIsEmpty) {
  vesk_host::FailTrackedAllocations("VideoPlayer::ClearTextures", 1);
  TrackedBuffer buffer(64, "VideoPlayer::ClearTextures");
  EXPECT_EQ(buffer.data, nullptr);
  // The size drops to 0 along with the null pointer, so a loop over size never touches data.
  EXPECT_EQ(buffer.size, 0u);
}

// Throws on request, to exercise a constructor that fails after its memory was already allocated.
struct Counted : ZemTrackedObject {
  explicit Counted(bool fail) {
    if (fail) throw std::runtime_error("constructor failed");
  }
  virtual ~Counted() = default;
};

TEST_F(TrackedMemoryTest, TrackedConstructionAndOrdinaryDeleteKeepAccounting) {
  Counted* object = ZemNewTracked<Counted>("Test/Counted", "Test", 1, false);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(vesk_host::TrackedByTag()["Test/Counted"].blocks, 1u);
  // A plain delete must reach the tracked free; otherwise the block would stay in the accounting.
  delete object;
  EXPECT_EQ(vesk_host::TrackedByTag().count("Test/Counted"), 0u);
}

TEST_F(TrackedMemoryTest, TrackedConstructionReturnsNullWhenTheConstructorThrows) {
  // The exception does not escape to the caller, who sees the same null as for a failed
  // allocation.
  EXPECT_EQ(ZemNewTracked<Counted>("Test/Counted", "Test", 1, true), nullptr);
}

TEST_F(TrackedMemoryTest, TrackedConstructionReturnsNullWhenAllocationFails) {
  vesk_host::FailTrackedAllocations("Test/Counted", 1);
  EXPECT_EQ(ZemNewTracked<Counted>("Test/Counted", "Test", 1, false), nullptr);
}

}  // namespace

// Tracked allocator: every block carries a header naming its tag and call site
// so that live counts per tag and per site are exact. The tag and file strings
// are copied, since a tracked vector's name lives inside the vector.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "VeskHost.h"

namespace {

struct Totals {
  uint64_t blocks = 0;
  uint64_t bytes = 0;
  uint64_t allocations = 0;  // since start, freed ones included
};

// Sits directly in front of the memory handed out. The Totals pointers lead into the registry's
// maps; they stay valid because unordered_map keeps its elements in place when it rehashes and no
// entry is ever erased.
struct BlockHeader {
  uint64_t size;
  Totals* tag;
  Totals* site;
  uint64_t magic;
};
static_assert(sizeof(BlockHeader) % 16 == 0, "blocks stay 16-byte aligned");
constexpr uint64_t kLiveMagic = 0x7a656d6d616c6c63ull;
constexpr uint64_t kFreedMagic = 0x6672656564626c6bull;

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, Totals> byTag;
  std::unordered_map<std::string, Totals> bySite;
  std::string failTag;
  bool failAnyTag = false;
  int64_t failCount = 0;
  uint64_t allocations = 0;  // every successful allocation since start
  uint64_t liveBytes = 0;
  uint64_t peakBytes = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: blocks may outlive statics
  return *registry;
}

// The caller must hold the registry's mutex, since this both reads and uses up the failure rule.
bool ShouldFail_Locked(Registry& r, const char* tag) {
  if (r.failCount == 0) return false;
  if (!r.failAnyTag && r.failTag != tag) return false;
  // Only a positive count is used up: with 2, two matching allocations fail and the third goes
  // through. A negative count stays as it is and keeps failing, and allocations with another tag
  // consume nothing.
  if (r.failCount > 0) --r.failCount;
  return true;
}

}  // namespace

void* ZEMMallocWithTracking(uint32_t size, const char* tag, const char* file, int32_t line) {
  Registry& r = TheRegistry();
  // Built before the lock is taken to keep the locked section short; VeskInternalCreate's blocks,
  // for instance, get the site "vesk/EngineObjects:0".
  std::string site = std::string(file ? file : "?") + ":" + std::to_string(line);
  std::lock_guard<std::mutex> lock(r.mutex);
  // Decided before any memory or total is touched, so a forced failure leaves no trace in the
  // counts.
  if (ShouldFail_Locked(r, tag ? tag : "")) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (header == nullptr) return nullptr;
  Totals* tagTotals = &r.byTag[tag ? tag : ""];
  Totals* siteTotals = &r.bySite[site];
  *header = BlockHeader{size, tagTotals, siteTotals, kLiveMagic};
  for (Totals* t : {tagTotals, siteTotals}) {
    t->blocks += 1;
    t->bytes += size;
    t->allocations += 1;
  }
  r.allocations += 1;
  r.liveBytes += size;
  r.peakBytes = std::max(r.peakBytes, r.liveBytes);
  // Steps over the header; ZEMFreeWithTracking steps back by the same amount, so it must be given
  // exactly this pointer.
  return header + 1;
}

void ZEMFreeWithTracking(void* block) {
  if (block == nullptr) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  Registry& r = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (header->magic != kLiveMagic) std::abort();  // double free or foreign block
    header->magic = kFreedMagic;
    for (Totals* t : {header->tag, header->site}) {
      t->blocks -= 1;
      t->bytes -= header->size;
    }
    r.liveBytes -= header->size;
  }
  // Runs after the lock is released: the registry keeps totals but no pointers to blocks, so
  // nothing there refers to this memory.
  std::free(header);
}

namespace vesk_host {

namespace {
// Entries stay in the registry after their last block is freed; those are left out here. The
// caller must hold the mutex.
std::map<std::string, TrackedTotals> LiveOnly(const std::unordered_map<std::string, Totals>& m) {
  std::map<std::string, TrackedTotals> out;
  for (const auto& [name, t] : m) {
    if (t.blocks != 0) out[name] = TrackedTotals{t.blocks, t.bytes};
  }
  return out;
}
}  // namespace

std::map<std::string, TrackedTotals> TrackedByTag() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return LiveOnly(r.byTag);
}

std::map<std::string, TrackedTotals> TrackedBySite() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return LiveOnly(r.bySite);
}

// Sums the tags alone, because each block is counted under both its tag and its site. It takes no
// lock itself: TrackedByTag does, and std::mutex must not be locked twice by one thread.
TrackedTotals TrackedTotal() {
  TrackedTotals total;
  for (const auto& [name, t] : TrackedByTag()) {
    total.blocks += t.blocks;
    total.bytes += t.bytes;
  }
  return total;
}

uint64_t TrackedAllocationCount() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.allocations;
}

uint64_t TrackedPeakBytes() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.peakBytes;
}

std::map<std::string, uint64_t> TrackedAllocationsByTag() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::map<std::string, uint64_t> out;
  // Unlike TrackedByTag, this includes tags whose blocks have all been freed.
  for (const auto& [name, t] : r.byTag) out[name] = t.allocations;
  return out;
}

void ResetTrackedPeak() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Restarts from the bytes still live, not from 0: with 300 live and a peak of 900, the peak
  // becomes 300.
  r.peakBytes = r.liveBytes;
}

void FailTrackedAllocations(const char* tag, int64_t count) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Each call replaces the whole earlier rule, so only one tag, or any tag, can be set to fail at
  // a time.
  r.failAnyTag = tag == nullptr;
  r.failTag = tag ? tag : "";
  r.failCount = count;
}

}  // namespace vesk_host

// Shared helpers of the unit tests.
#pragma once

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "VeskHost.h"
#include "media/IEncodedFrame.h"

namespace test {

// Fails the test when tracked blocks are left behind by its body.
class TrackedLeakCheck : public ::testing::Test {
 protected:
  void SetUp() override { m_before = vesk_host::TrackedTotal(); }
  void TearDown() override {
    vesk_host::FailTrackedAllocations(nullptr, 0);
    auto after = vesk_host::TrackedTotal();
    EXPECT_EQ(after.blocks, m_before.blocks) << "tracked blocks leaked";
    EXPECT_EQ(after.bytes, m_before.bytes) << "tracked bytes leaked";
  }

 private:
  vesk_host::TrackedTotals m_before;
};

// Live tracked blocks of every tag but the player deleter's list, which lives
// until the module unloads (and grows to the most destructions pending).
inline vesk_host::TrackedTotals BlocksBesidesTheDeleter() {
  vesk_host::TrackedTotals totals;
  for (const auto& [tag, live] : vesk_host::TrackedByTag()) {
    if (tag == "VideoPlayerDeleter::m_players") continue;
    totals.blocks += live.blocks;
    totals.bytes += live.bytes;
  }
  return totals;
}

// The profiler zone records whose names were opened since `before` was read
// from vesk_host::ProfilerZones(), their `openings` counting only the new
// openings (the host keeps one record per name).
inline std::vector<vesk_host::ZoneRecord> ZonesOpenedSince(
    const std::vector<vesk_host::ZoneRecord>& before) {
  std::map<std::string, uint64_t> earlier;
  for (const auto& zone : before) earlier[zone.name] = zone.openings;
  std::vector<vesk_host::ZoneRecord> opened;
  for (auto zone : vesk_host::ProfilerZones()) {
    zone.openings -= earlier[zone.name];
    if (zone.openings > 0) opened.push_back(zone);
  }
  return opened;
}

// A packet with a timestamp that counts its own destructions.
class FakePacket : public IEncodedFrame {
 public:
  explicit FakePacket(int64_t timestamp, std::atomic<int>* destroyed = nullptr)
      : m_timestamp(timestamp), m_destroyed(destroyed) {}
  ~FakePacket() override {
    if (m_destroyed) ++*m_destroyed;
  }
  int32_t GetChunkCount() const override { return 1; }
  int64_t GetTimestamp() const override { return m_timestamp; }
  bool IsFlushMarker() const override { return false; }
  bool GetChunk(int32_t, const uint8_t** data, uint32_t* size) const override {
    *data = nullptr;
    *size = 0;
    return false;
  }
  bool GetAlphaData(const uint8_t** data, uint32_t* size) const override {
    *data = nullptr;
    *size = 0;
    return false;
  }
  bool IsPreroll() const override { return false; }

 private:
  int64_t m_timestamp;
  std::atomic<int>* m_destroyed;
};

// Waits (bounded) until `condition` holds; returns whether it did.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Takes every frame of a decoder's output `queue` until it is finished and
// empty (bounded wait; a failure when it never finishes), handing each to
// `take`. Finished is tested before empty, so a frame pushed just before the
// queue finished is still taken.
template <class Queue, class Take>
void DrainUntilFinished(Queue& queue, Take take,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (queue.Front() != nullptr) {
      take(queue.Pop());
      continue;
    }
    if (queue.IsFinished() && queue.Front() == nullptr) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "output never finished";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Sleeps 50 ms, so that worker threads reach their next waiting point first:
// for a test that checks that something does not happen, or happens meanwhile.
inline void SettleBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace test

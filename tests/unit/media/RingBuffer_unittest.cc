#include "media/RingBuffer.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using Buffer = RingBuffer<std::unique_ptr<int>>;

void PushValue(Buffer& buffer, int value) { buffer.push_back(std::make_unique<int>(value)); }

TEST(RingBufferTest, KeepsOrderAcrossWrapAroundAndGrowth) {
  Buffer buffer;
  int next = 0, expected = 0;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 7; ++i) PushValue(buffer, next++);  // grows while wrapped
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(*buffer.front(), expected++);
      buffer.pop_front();
    }
    ASSERT_EQ(buffer.size(), static_cast<size_t>(next - expected));
    for (size_t i = 0; i < buffer.size(); ++i)
      ASSERT_EQ(*buffer[i], expected + static_cast<int>(i));
    ASSERT_EQ(*buffer.back(), next - 1);
  }
}

TEST(RingBufferTest, StorageIsKeptOnceItHasReachedItsWorkingSize) {
  Buffer buffer;
  for (int i = 0; i < 30; ++i) PushValue(buffer, i);
  size_t capacity = buffer.capacity();
  for (int i = 0; i < 10000; ++i) {
    // Popping before pushing keeps the size at 30 or below, so no step needs more room than the
    // first fill.
    buffer.pop_front();
    PushValue(buffer, i);
  }
  EXPECT_EQ(buffer.capacity(), capacity);
}

TEST(RingBufferTest, PoppingDisposesTheElementAtOnce) {
  auto shared = std::make_shared<int>(1);
  RingBuffer<std::shared_ptr<int>> buffer;
  buffer.push_back(std::shared_ptr<int>(shared));
  buffer.push_back(std::shared_ptr<int>(shared));
  // The local pointer plus the two queued copies make 3.
  EXPECT_EQ(shared.use_count(), 3);
  buffer.pop_back();
  EXPECT_EQ(shared.use_count(), 2);
  buffer.pop_front();
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_TRUE(buffer.empty());
}

}  // namespace

// A producer and a consumer that keep meeting at a full and an empty queue:
// neither may take the wake-up meant for the other.
#include <thread>

#include "TestSupport.h"
#include "media/FrameQueue.h"

namespace {

TEST(FrameQueueHandOffTest, ProducerAndConsumerNeverStrandEachOther) {
  constexpr int kCount = 20000;
  FrameQueue<IEncodedFrame, CountLimit> queue(CountLimit{2});
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) queue.Push(new test::FakePacket(i));
    queue.SetFinished();
  });
  int64_t expected = 0;
  while (auto packet = queue.Pop()) {
    EXPECT_EQ(packet->GetTimestamp(), expected);
    ++expected;
  }
  producer.join();
  EXPECT_EQ(expected, kCount);
}

}  // namespace

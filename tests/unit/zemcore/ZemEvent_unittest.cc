#include "ZemEvent.h"

#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

TEST(ZemEventTest, ANotifyBeforeTheWaitIsNotLost) {
  ZemEvent event;
  uint64_t seen = event.Count();
  event.Notify();
  event.WaitPast(seen);  // returns at once
  EXPECT_NE(event.Count(), seen);
}

TEST(ZemEventTest, WaitersBlockUntilNotifiedAndAllWake) {
  ZemEvent event;
  const uint64_t seen = event.Count();
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      event.WaitPast(seen);
      ++woke;
    });
  }
  test::SettleBriefly();
  EXPECT_EQ(woke.load(), 0) << "a waiter returned without a notification";
  event.Notify();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woke.load(), 3);
}

}  // namespace

#include "ZemEvent.h"

#include <atomic>
#include <chrono>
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

TEST(ZemEventTest, TimedWaitTellsATimeOutFromANotification) {
  ZemEvent event;
  uint64_t seen = event.Count();
  EXPECT_FALSE(event.WaitPastFor(seen, std::chrono::milliseconds(5)));
  std::thread notifier([&] {
    test::SettleBriefly();
    event.Notify();
  });
  EXPECT_TRUE(event.WaitPastFor(seen, std::chrono::seconds(60)));
  notifier.join();
}

}  // namespace

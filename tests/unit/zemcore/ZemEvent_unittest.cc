/*
 * Exercises an event built on a counter. A caller reads Count() first and then waits for the count
 * to move past that value, so a Notify landing between the two steps still ends the wait.
 */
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
  // Gives the waiters time to block. One that starts late still returns, because the Notify below
  // moves the count past `seen`, so the joins cannot hang.
  test::SettleBriefly();
  EXPECT_EQ(woke.load(), 0) << "a waiter returned without a notification";
  event.Notify();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woke.load(), 3);
}

TEST(ZemEventTest, ATimedWaitEndsAtItsDeadlineOrAtTheNotify) {
  ZemEvent event;
  const uint64_t seen = event.Count();
  const ZemEvent::Clock::time_point start = ZemEvent::Clock::now();
  EXPECT_FALSE(event.WaitPastUntil(seen, start + std::chrono::milliseconds(20)));
  EXPECT_GE(ZemEvent::Clock::now() - start, std::chrono::milliseconds(20));
  std::thread notifier([&] {
    test::SettleBriefly();
    event.Notify();
  });
  // The 60 s deadline is only a ceiling; true means the notification ended the wait.
  EXPECT_TRUE(event.WaitPastUntil(seen, ZemEvent::Clock::now() + std::chrono::seconds(60)));
  notifier.join();
}

}  // namespace

#include <atomic>
#include <thread>

#include "TestSupport.h"
#include "ZemSemaphore.h"

namespace {

TEST(SemaphoreTest, TwoSignalsWakeOneWaitOnly) {
  Semaphore semaphore;
  semaphore.Signal();
  semaphore.Signal();
  EXPECT_TRUE(semaphore.Wait());  // returns at once

  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    semaphore.Wait();
    woke = true;
  });
  // Gives the waiter time to get through Wait, so a kept second signal would show.
  test::SettleBriefly();
  EXPECT_FALSE(woke) << "a second pending wake-up was kept";
  semaphore.Signal();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(SemaphoreTest, SignalFromAnotherThreadWakesTheWaiter) {
  Semaphore semaphore;
  std::thread signaller([&] {
    test::SettleBriefly();
    semaphore.Signal();
  });
  EXPECT_TRUE(semaphore.Wait());
  signaller.join();
}

}  // namespace

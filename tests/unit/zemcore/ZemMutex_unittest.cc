#include "ZemMutex.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "TestSupport.h"

namespace {

TEST(ZemMutexTest, RegistersClassMemberAndSpinCount) {
  ZemMutex mutex("WebMParser", "m_downloadedMediaTimeMutex", 100);
  auto all = vesk_host::RegisteredMutexes();
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& r) { return r.mutex == &mutex; });
  ASSERT_NE(it, all.end());
  EXPECT_EQ(it->className, "WebMParser");
  EXPECT_EQ(it->memberName, "m_downloadedMediaTimeMutex");
  EXPECT_EQ(it->spinCount, 100u);
}

TEST(ZemMutexTest, DestructionUnregistersTheMutexAndKeepsItsNameOnce) {
  // Compares the address without dereferencing it, so it can also be asked about a mutex already
  // destroyed.
  auto live = [](const void* mutex) {
    auto all = vesk_host::RegisteredMutexes();
    return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.mutex == mutex; });
  };
  const void* address = nullptr;
  // Each round registers the same class and member pair and drops it at the closing brace.
  // Afterwards no live entry is left, yet the name list holds the pair once, not three times.
  for (int i = 0; i < 3; ++i) {
    ZemMutex mutex("ZemMutexTest", "m_destroyed", 0);
    address = &mutex;
    EXPECT_EQ(live(address), 1);
  }
  EXPECT_EQ(live(address), 0);
  auto names = vesk_host::RegisteredMutexNames();
  EXPECT_EQ(std::count(names.begin(), names.end(),
                       std::make_pair(std::string("ZemMutexTest"), std::string("m_destroyed"))),
            1);
}

TEST(ZemMutexTest, RecursiveLockTwiceUnlockTwiceIsFreeAgain) {
  ZemMutex mutex("FrameQueue", "m_mutex", 0);
  mutex.Lock();
  mutex.Lock();
  EXPECT_TRUE(mutex.IsHeldByCurrentThread());
  mutex.Unlock();
  EXPECT_TRUE(mutex.IsHeldByCurrentThread());
  mutex.Unlock();
  EXPECT_FALSE(mutex.IsHeldByCurrentThread());

  // Only another thread can prove the mutex free: this one could lock it again even if an unlock
  // had not counted.
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    mutex.Lock();
    acquired = true;
    mutex.Unlock();
  });
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(ZemMutexTest, HeldLockExcludesOtherThreadsUntilUnlocked) {
  ZemMutex mutex("FrameQueue", "m_mutex", 0);
  std::atomic<bool> acquired{false};
  mutex.Lock();
  std::thread other([&] {
    ZemScopedLock lock(mutex);
    acquired = true;
  });
  // Time for the other thread to reach the lock; if it is slower than this, the check below passes
  // without having tested the exclusion.
  test::SettleBriefly();
  EXPECT_FALSE(acquired);
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(ZemScopedLockTest, ReleaseUnlocksOnceAndDestructorDoesNothing) {
  ZemMutex mutex("FrameQueue", "m_mutex", 0);
  {
    ZemScopedLock lock(mutex);
    EXPECT_TRUE(mutex.IsHeldByCurrentThread());
    lock.Release();
    EXPECT_FALSE(mutex.IsHeldByCurrentThread());
    // Neither this second call nor the destructor at the brace may unlock again, as the mutex is
    // no longer held.
    lock.Release();
  }
  EXPECT_FALSE(mutex.IsHeldByCurrentThread());
}

}  // namespace

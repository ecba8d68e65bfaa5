#include "ZemMutex.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "TestSupport.h"

namespace {

TEST(ZemMutexTest, RegistersClassMemberAndSpinCount) {
  ZemMutex mutex("WebMParser", "m_downloadedMediaTimeMutex", 100);
  auto all = vesk_host::RegisteredMutexes();
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const auto& r) { return r.mutex == &mutex; });
  ASSERT_NE(it, all.end());
  EXPECT_EQ(it->className, "WebMParser");
  EXPECT_EQ(it->memberName, "m_downloadedMediaTimeMutex");
  EXPECT_EQ(it->spinCount, 100u);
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
    lock.Release();
  }
  EXPECT_FALSE(mutex.IsHeldByCurrentThread());
}

}  // namespace

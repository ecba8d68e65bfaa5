#include "ZemThread.h"

#include <atomic>

#include "TestSupport.h"

namespace {

struct Worker {
  void Run() { runs.fetch_add(1); }
  std::atomic<int> runs{0};
};

using ZemThreadTest = test::TrackedLeakCheck;

TEST_F(ZemThreadTest, RunsTheMemberFunctionOnceAndJoins) {
  Worker worker;
  ZemThread thread(&Worker::Run, &worker);
  ASSERT_TRUE(thread.IsJoinable());
  EXPECT_NE(thread.GetId(), 0u);
  EXPECT_TRUE(thread.Join());
  EXPECT_FALSE(thread.IsJoinable());
  EXPECT_EQ(thread.GetId(), 0u);
  EXPECT_EQ(worker.runs.load(), 1);
}

TEST_F(ZemThreadTest, JoinWithoutThreadReturnsFalse) {
  ZemThread thread;
  EXPECT_FALSE(thread.IsJoinable());
  EXPECT_FALSE(thread.Join());
}

TEST_F(ZemThreadTest, MoveTransfersTheThread) {
  Worker worker;
  ZemThread member;
  member = ZemThread(&Worker::Run, &worker);
  ZemThread moved(std::move(member));
  EXPECT_FALSE(member.IsJoinable());
  ASSERT_TRUE(moved.IsJoinable());
  EXPECT_TRUE(moved.Join());
  EXPECT_EQ(worker.runs.load(), 1);
}

TEST_F(ZemThreadTest, StartRecordIsTrackedAndReleased) {
  Worker worker;
  ZemThread thread(&Worker::Run, &worker);
  thread.Join();
  EXPECT_EQ(vesk_host::TrackedByTag().count("ZemThread::params"), 0u);
}

TEST_F(ZemThreadTest, FailedStartRecordLeavesItNotJoinableAndNeverRuns) {
  vesk_host::FailTrackedAllocations("ZemThread::params", 1);
  Worker worker;
  ZemThread thread(&Worker::Run, &worker);
  EXPECT_FALSE(thread.IsJoinable());
  EXPECT_FALSE(thread.Join());
  test::SettleBriefly();
  EXPECT_EQ(worker.runs.load(), 0);
}

TEST(ZemThreadDeathTest, DestroyingAJoinableThreadEndsTheProcess) {
  EXPECT_DEATH(
      {
        Worker worker;
        ZemThread thread(&Worker::Run, &worker);
      },
      "");
}

}  // namespace

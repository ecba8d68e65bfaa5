/*
 * Runs a member function on a new thread and checks who owns that thread through start, move, join
 * and failure. A started thread must be joined before its object dies, while an empty, moved-from
 * or failed one is not joinable and its Join returns false. The workers are declared before the
 * threads that use them, so they outlive them.
 */
#include "ZemThread.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "TestSupport.h"

namespace {

struct Worker {
  void Run() { runs.fetch_add(1); }
  std::atomic<int> runs{0};
};

// Reads the name its thread carries when the function begins.
struct NameReader {
  void Run() {
    char own[64] = {};
    pthread_getname_np(pthread_self(), own, sizeof own);
    name = own;
  }
  // Not atomic: the thread writes it, and the tests read it only after Join.
  std::string name;
};

using ZemThreadTest = test::TrackedLeakCheck;

TEST_F(ZemThreadTest, RunsTheMemberFunctionOnceAndJoins) {
  Worker worker;
  ZemThread thread(&Worker::Run, &worker, "test worker");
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
  // The thread passes from the temporary to `member` and then to `moved`; only the last holder is
  // joinable, so the emptied ones can be destroyed without a Join.
  member = ZemThread(&Worker::Run, &worker, "test worker");
  ZemThread moved(std::move(member));
  EXPECT_FALSE(member.IsJoinable());
  ASSERT_TRUE(moved.IsJoinable());
  EXPECT_TRUE(moved.Join());
  EXPECT_EQ(worker.runs.load(), 1);
}

TEST_F(ZemThreadTest, StartRecordIsTrackedAndReleased) {
  Worker worker;
  ZemThread thread(&Worker::Run, &worker, "test worker");
  thread.Join();
  // By the time Join has returned, no allocation with the start record's tag may be left.
  EXPECT_EQ(vesk_host::TrackedByTag().count("ZemThread::params"), 0u);
}

TEST_F(ZemThreadTest, FailedStartRecordLeavesItNotJoinableAndNeverRuns) {
  vesk_host::FailTrackedAllocations("ZemThread::params", 1);
  Worker worker;
  ZemThread thread(&Worker::Run, &worker, "test worker");
  // The constructor returns no error, so a failed start shows only here.
  EXPECT_FALSE(thread.IsJoinable());
  EXPECT_FALSE(thread.Join());
  // Gives a thread started by mistake time to run and be counted.
  test::SettleBriefly();
  EXPECT_EQ(worker.runs.load(), 0);
}

TEST_F(ZemThreadTest, TheThreadCarriesItsNameCutTo15BytesBeforeTheFunctionRuns) {
  const std::pair<const char*, const char*> cases[] = {{"VPX convert", "VPX convert"},
                                                       {"Vorbis decode thread", "Vorbis decode t"}};
  for (const auto& [given, shown] : cases) {
    NameReader reader;
    // "Vorbis decode " fills 14 bytes, which leaves room for just the "t" of "thread".
    ZemThread thread(&NameReader::Run, &reader, given);
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(reader.name, shown);
  }
}

TEST_F(ZemThreadTest, TheNameIsCopiedSoTheCallersTextMayGo) {
  NameReader reader;
  ZemThread thread;
  auto name = std::make_unique<char[]>(16);
  strcpy(name.get(), "WebM reader");
  thread = ZemThread(&NameReader::Run, &reader, name.get());
  // Changes the text and then frees it while the thread may not have read its name yet; a kept
  // pointer could show "overwritten" or read freed memory.
  strcpy(name.get(), "overwritten");
  name.reset();
  ASSERT_TRUE(thread.Join());
  EXPECT_EQ(reader.name, "WebM reader");
}

// The block runs in a child process, where `thread` reaches the closing brace without a Join; the
// test process itself carries on.
TEST(ZemThreadDeathTest, DestroyingAJoinableThreadEndsTheProcess) {
  EXPECT_DEATH(
      {
        Worker worker;
        ZemThread thread(&Worker::Run, &worker, "test worker");
      },
      "");
}

}  // namespace

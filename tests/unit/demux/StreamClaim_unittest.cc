/*
 * Checks that a stream has one claim holder at a time while claims on other streams go ahead.
 * Acquire blocks until the earlier holder lets go or the stop flag is seen, and returns whether
 * the claim was taken; Release and the destructor both give it up.
 */
#include "demux/StreamClaim.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "streams/MemoryStream.h"

namespace {

const std::atomic<bool> kNoStop{false};

TEST(StreamClaimTest, ClaimsOnOtherStreamsDoNotWait) {
  MemoryStream first({1}), second({2});
  StreamClaim a(&first), b(&second);
  ASSERT_TRUE(a.Acquire(kNoStop));
  EXPECT_TRUE(b.Acquire(kNoStop));
}

TEST(StreamClaimTest, ASecondClaimOnAStreamWaitsUntilTheFirstIsReleased) {
  MemoryStream stream({1});
  auto first = std::make_unique<StreamClaim>(&stream);
  ASSERT_TRUE(first->Acquire(kNoStop));
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    StreamClaim second(&stream);
    taken = second.Acquire(kNoStop);
  });
  // Gives the waiter time to reach Acquire. A thread that starts late cannot fail the check, as
  // `taken` is still false then.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken);
  first.reset();  // the destructor releases
  waiter.join();
  EXPECT_TRUE(taken);
  StreamClaim third(&stream);  // the second went with its thread
  EXPECT_TRUE(third.Acquire(kNoStop));
}

TEST(StreamClaimTest, StopEndsTheWaitWithoutTheClaim) {
  MemoryStream stream({1});
  StreamClaim first(&stream);
  ASSERT_TRUE(first.Acquire(kNoStop));
  std::atomic<bool> stop{false};
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    StreamClaim second(&stream);
    result = second.Acquire(stop) ? 1 : 0;
  });
  // The flag goes first: a waiter woken before it is set would find nothing changed and wait on.
  stop = true;
  StreamClaim::WakeWaiters();  // as a stopping reader does after setting its flag
  waiter.join();
  EXPECT_EQ(result, 0);
  first.Release();
  StreamClaim third(&stream);
  EXPECT_TRUE(third.Acquire(kNoStop));
}

}  // namespace

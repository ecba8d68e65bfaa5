#include "media/FrameQueue.h"

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "media/FramePool.h"

namespace {

using PacketQueue = FrameQueue<IEncodedFrame, CountLimit>;
using SpanQueue = FrameQueue<IEncodedFrame, SpanLimit>;
using PcmQueue = FrameQueue<PcmFrame, CountLimit>;

// A frame owner with a real pool that counts the frames handed back.
class PoolOwner : public FrameOwner<PcmFrame> {
 public:
  // May run on whichever thread refuses, flushes or drops a frame, hence the atomic counter. The
  // frame must not be touched after Return, since another thread's Make can take it at once.
  void ReturnFrame(PcmFrame* frame) override {
    ++returned;
    pool.Return(frame);
  }
  // All frames share one geometry, so a frame that has come back can serve the next Make.
  PcmFrame* Make(int64_t timestamp) {
    PcmFrame* frame = pool.Acquire({2, 16});
    frame->timestamp = timestamp;
    return frame;
  }
  // Declared before the pool, which is constructed with it and must be destroyed first.
  ZemMutex mutex{"VorbisDecoder", "m_poolMutex", 0};
  FramePool<PcmFrame> pool{mutex};
  std::atomic<int> returned{0};
};

class FrameQueueTest : public test::TrackedLeakCheck {
 protected:
  std::atomic<int> m_destroyed{0};
  // The queue that gets the packet by Push becomes responsible for it; the packet reports its
  // destruction through m_destroyed.
  IEncodedFrame* Packet(int64_t t) { return new test::FakePacket(t, &m_destroyed); }
};

TEST_F(FrameQueueTest, PopsInPushOrder) {
  PacketQueue queue(CountLimit{30});
  for (int i = 0; i < 3; ++i) queue.Push(Packet(i));
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.Front()->GetTimestamp(), 0);
  EXPECT_EQ(queue.Back()->GetTimestamp(), 2);
  EXPECT_EQ(queue.Peek(1)->GetTimestamp(), 1);
  // Index 3 is one past the last of three packets: the answer is null, not a wait.
  EXPECT_EQ(queue.Peek(3), nullptr);
  // Each popped packet is a temporary that dies at the end of the statement, so all three are
  // destroyed after the loop.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.Pop()->GetTimestamp(), i);
  EXPECT_EQ(m_destroyed.load(), 3);
}

TEST_F(FrameQueueTest, PeekAndFrontOnAnEmptyQueueReturnNullWithoutBlocking) {
  PacketQueue queue(CountLimit{30});
  EXPECT_EQ(queue.Peek(0), nullptr);
  EXPECT_EQ(queue.Front(), nullptr);
  EXPECT_EQ(queue.Back(), nullptr);
}

TEST_F(FrameQueueTest, PopBlocksUntilAPush) {
  PacketQueue queue(CountLimit{30});
  std::atomic<bool> popped{false};
  std::thread consumer([&] {
    auto packet = queue.Pop();
    EXPECT_EQ(packet->GetTimestamp(), 42);
    popped = true;
  });
  // Gives the consumer time to reach Pop. If it is slow to start, the check below still passes, so
  // a slow machine cannot cause a false failure.
  test::SettleBriefly();
  EXPECT_FALSE(popped);
  queue.Push(Packet(42));
  consumer.join();
  EXPECT_TRUE(popped);
}

TEST_F(FrameQueueTest, PushBlocksWhileFullUntilAPop) {
  PacketQueue queue(CountLimit{2});
  queue.Push(Packet(0));
  queue.Push(Packet(1));
  EXPECT_TRUE(queue.IsFullOrFinished());
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    queue.Push(Packet(2));
    pushed = true;
  });
  test::SettleBriefly();
  EXPECT_FALSE(pushed);
  EXPECT_EQ(queue.Pop()->GetTimestamp(), 0);
  // Joining first makes the size certain: two packets, less the popped one, plus the one that was
  // waiting.
  producer.join();
  EXPECT_TRUE(pushed);
  EXPECT_EQ(queue.Size(), 2u);
}

// A producer woken by a flush whose condition has changed (a seek) puts
// nothing into the emptied queue; one that finds room before the change
// queues as Push does.
TEST_F(FrameQueueTest, PushUnlessRefusesOnceTheConditionHoldsAfterAFlush) {
  PacketQueue queue(CountLimit{1});
  std::atomic<bool> seekCalled{false};
  auto cancelled = [&] { return seekCalled.load(); };
  EXPECT_TRUE(queue.PushUnless(Packet(0), cancelled));
  std::atomic<int> result{-1};
  std::thread producer([&] { result = queue.PushUnless(Packet(1), cancelled) ? 1 : 0; });
  test::SettleBriefly();
  EXPECT_EQ(result.load(), -1);  // waits on the full queue
  seekCalled = true;
  queue.Flush();
  producer.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(m_destroyed.load(), 2);  // the flushed packet and the refused one
}

TEST_F(FrameQueueTest, PushOnAFinishedQueueDestroysThePacketAtOnce) {
  PacketQueue queue(CountLimit{1});
  queue.Push(Packet(0));
  queue.SetFinished();
  queue.Push(Packet(1));  // full and finished: must not block
  // The one destroyed packet is the refused one; packet 0 stays queued and can still be popped.
  EXPECT_EQ(m_destroyed.load(), 1);
  EXPECT_EQ(queue.Size(), 1u);
}

TEST_F(FrameQueueTest, PushOnAFinishedQueueReturnsTheFrameToItsPool) {
  PoolOwner owner;
  PcmQueue queue(CountLimit{30}, &owner);
  queue.SetFinished();
  PcmFrame* frame = owner.Make(0);
  queue.Push(frame);
  EXPECT_EQ(owner.returned.load(), 1);
  // Getting the same pointer back shows that the refused frame reached the free list and was not
  // just counted.
  EXPECT_EQ(owner.pool.Acquire({2, 16}), frame);
  owner.pool.Return(frame);
}

TEST_F(FrameQueueTest, FinishedQueueDrainsInOrderThenReturnsEmpty) {
  PacketQueue queue(CountLimit{30});
  queue.Push(Packet(1));
  queue.Push(Packet(2));
  queue.SetFinished();
  EXPECT_TRUE(queue.IsFinished());
  EXPECT_EQ(queue.Pop()->GetTimestamp(), 1);
  EXPECT_EQ(queue.Pop()->GetTimestamp(), 2);
  EXPECT_EQ(queue.Pop(), nullptr);
  // A second Pop must also return empty at once, so a consumer may ask again after the end.
  EXPECT_EQ(queue.Pop(), nullptr);
}

TEST_F(FrameQueueTest, SetFinishedWakesABlockedConsumer) {
  PacketQueue queue(CountLimit{30});
  std::thread consumer([&] { EXPECT_EQ(queue.Pop(), nullptr); });
  test::SettleBriefly();
  queue.SetFinished();
  consumer.join();
}

TEST_F(FrameQueueTest, SetFinishedWakesABlockedProducerWhosePacketIsRefused) {
  PacketQueue queue(CountLimit{1});
  queue.Push(Packet(0));
  std::thread producer([&] { queue.Push(Packet(1)); });
  test::SettleBriefly();
  queue.SetFinished();
  producer.join();
  // Packet 0 is still in the queue, so the single destruction belongs to the packet whose Push was
  // waiting.
  EXPECT_EQ(m_destroyed.load(), 1);
}

TEST_F(FrameQueueTest, FlushOfAFinishedQueueReopensIt) {
  PacketQueue queue(CountLimit{30});
  queue.Push(Packet(0));
  queue.SetFinished();
  queue.Flush();
  EXPECT_EQ(m_destroyed.load(), 1);
  EXPECT_FALSE(queue.IsFinished());
  EXPECT_EQ(queue.Size(), 0u);
  std::atomic<bool> popped{false};
  std::thread consumer([&] {
    EXPECT_EQ(queue.Pop()->GetTimestamp(), 7);
    popped = true;
  });
  test::SettleBriefly();
  EXPECT_FALSE(popped) << "Pop returned on a flushed queue instead of blocking";
  queue.Push(Packet(7));
  consumer.join();
}

TEST_F(FrameQueueTest, FlushReturnsFramesToThePoolAndWakesABlockedProducer) {
  PoolOwner owner;
  PcmQueue queue(CountLimit{2}, &owner);
  queue.Push(owner.Make(0));
  queue.Push(owner.Make(1));
  // Make runs before Push starts to wait, so three frames are out at once, one more than the queue
  // can hold.
  std::thread producer([&] { queue.Push(owner.Make(2)); });
  test::SettleBriefly();
  queue.Flush();
  producer.join();
  // Only frames 0 and 1 were flushed; frame 2 enters after the flush and is the one left in the
  // queue.
  EXPECT_EQ(owner.returned.load(), 2);
  ASSERT_EQ(queue.Size(), 1u);
  EXPECT_EQ(queue.Front()->timestamp, 2);
}

TEST_F(FrameQueueTest, DestructorDisposesWhatIsLeft) {
  // Lives outside the inner block because the queue's destructor still calls ReturnFrame on it.
  PoolOwner owner;
  {
    PacketQueue packets(CountLimit{30});
    packets.Push(Packet(0));
    packets.Push(Packet(1));
    PcmQueue frames(CountLimit{30}, &owner);
    frames.Push(owner.Make(0));
  }
  EXPECT_EQ(m_destroyed.load(), 2);
  EXPECT_EQ(owner.returned.load(), 1);
}

TEST_F(FrameQueueTest, PoppedFramesKeepTheirOwner) {
  PoolOwner owner;
  PcmQueue queue(CountLimit{30}, &owner);
  queue.Push(owner.Make(5));
  {
    OwnedFrame<PcmFrame> frame = queue.Pop();
    ASSERT_TRUE(frame);
    // The owner travels with the popped handle, so the frame returns to its pool when the handle
    // goes out of scope, not when it leaves the queue.
    EXPECT_EQ(frame.GetOwner(), &owner);
    EXPECT_EQ(owner.returned.load(), 0);
  }
  EXPECT_EQ(owner.returned.load(), 1);
}

TEST_F(FrameQueueTest, FrameWithoutOwnerIsReleasedToTheTrackedAllocator) {
  PcmQueue queue(CountLimit{30});
  queue.Push(PcmFrame::Allocate({1, 8}));
  queue.Flush();  // the leak check sees the block released
}

TEST_F(FrameQueueTest, TryPopFrontTakesOnlyThePeekedFrame) {
  PoolOwner owner;
  PcmQueue queue(CountLimit{30}, &owner);
  PcmFrame* first = owner.Make(0);
  queue.Push(first);
  queue.Push(owner.Make(1));
  PcmFrame* peeked = queue.Peek(0);
  EXPECT_EQ(peeked, first);
  // The second frame is queued but is not the front, so nothing is taken and the size stays 2.
  EXPECT_FALSE(queue.TryPopFront(queue.Peek(1)));
  EXPECT_EQ(queue.Size(), 2u);
  OwnedFrame<PcmFrame> taken = queue.TryPopFront(peeked);
  EXPECT_EQ(taken.Get(), first);
  EXPECT_EQ(queue.Size(), 1u);
  queue.Flush();
  // The frame behind peeked is still held by taken, but it is no longer queued, so the pointer
  // matches nothing.
  EXPECT_FALSE(queue.TryPopFront(peeked)) << "an empty queue gave a frame";
}

// Timestamps are pushed in the order given; full is the expected state after the last one.
struct SpanCase {
  std::vector<int64_t> timestamps;
  bool full;
};

class SpanLimitTest : public FrameQueueTest, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(SpanLimitTest, FullWhenLastMinusFirstReachesTheSpan) {
  SpanQueue queue(SpanLimit{30'000'000'000});
  // No consumer runs here, so a case may reach its limit only with its last timestamp; a further
  // Push would wait forever.
  for (int64_t t : GetParam().timestamps) queue.Push(Packet(t));
  EXPECT_EQ(queue.IsFullOrFinished(), GetParam().full);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, SpanLimitTest,
    ::testing::Values(SpanCase{{}, false}, SpanCase{{0}, false},
                      SpanCase{{0, 30'000'000'000}, true}, SpanCase{{0, 29'999'999'999}, false},
                      SpanCase{{5'000'000'000, 1'000'000'000, 35'000'000'000}, true},
                      SpanCase{{40'000'000'000, 0}, false},      // negative span
                      SpanCase{{INT64_MIN, INT64_MAX}, false}),  // wraps: no UB
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(FrameQueueTest, CountLimitWithoutPracticalLimitNeverBlocks) {
  PacketQueue queue(CountLimit{0xFFFFFFFF});
  // With no consumer, a single blocking Push would hang the test.
  for (int i = 0; i < 5000; ++i) queue.Push(Packet(i));
  EXPECT_FALSE(queue.IsFullOrFinished());
  EXPECT_EQ(queue.Size(), 5000u);
}

TEST_F(FrameQueueTest, WithFrontSeesTheFrontFrameUnderTheLock) {
  PoolOwner owner;
  PcmQueue queue(CountLimit{30}, &owner);
  queue.WithFront([](PcmFrame* f) { EXPECT_EQ(f, nullptr); });
  queue.Push(owner.Make(9));
  // A value no frame has, so the 9 below proves that the callback ran on the queued frame.
  int64_t seen = -1;
  queue.WithFront([&](PcmFrame* f) { seen = f->timestamp; });
  EXPECT_EQ(seen, 9);
}

// One producer, one consumer, and a third thread that flushes and finishes:
// every frame is handed back exactly once and nobody hangs.
TEST_F(FrameQueueTest, StressWithFlushesAndFinishes) {
  PoolOwner owner;
  PcmQueue queue(CountLimit{5}, &owner);
  constexpr int kFrames = 20000;
  std::atomic<bool> producing{true};
  std::atomic<int> popped{0};

  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) queue.Push(owner.Make(i));
    // Cleared before SetFinished, so a consumer woken by that finish can already see that no more
    // frames will come.
    producing = false;
    queue.SetFinished();
  });
  std::thread consumer([&] {
    // Starts below the first timestamp, 0. Flushes and refused pushes leave gaps, so the order is
    // checked as rising, not as consecutive.
    int64_t last = -1;
    for (;;) {
      OwnedFrame<PcmFrame> frame = queue.Pop();
      if (!frame) {
        if (!producing) break;
        continue;  // finished by the meddler; the producer goes on after a flush
      }
      EXPECT_GT(frame->timestamp, last) << "frames out of order";
      last = frame->timestamp;
      ++popped;
    }
  });
  std::thread meddler([&] {
    // A fixed seed repeats the same choices in each run, though the thread timing still varies.
    std::mt19937 random(1234);
    while (producing) {
      if (random() % 3 == 0) {
        queue.SetFinished();
      }
      // Flushing in each pass reopens the queue after a finish, so the producer gets frames
      // through again.
      queue.Flush();
      std::this_thread::yield();
    }
  });
  producer.join();
  meddler.join();
  // The meddler's last Flush may come after the producer's SetFinished and reopen the queue, which
  // would leave the consumer waiting. Only after both joins is a finish final.
  queue.SetFinished();
  consumer.join();
  queue.Flush();
  // Each frame ends in one of three ways: refused by Push, flushed, or dropped by the consumer's
  // handle. Together they must add up to 20000.
  EXPECT_EQ(owner.returned.load(), kFrames) << "a frame was lost or returned twice";
  EXPECT_LE(popped.load(), kFrames);
}

// A consumer that finds the queue empty must not take the wake-up that a
// blocked producer needs (and the other way round): one producer and one
// consumer on a small queue run to the end without anyone else signalling.
TEST_F(FrameQueueTest, ProducerAndConsumerAloneNeverLoseAWakeUp) {
  for (uint32_t limit : {1u, 5u}) {
    PoolOwner owner;
    PcmQueue queue(CountLimit{limit}, &owner);
    constexpr int kFrames = 20000;
    std::atomic<int> popped{0};
    std::thread producer([&] {
      for (int i = 0; i < kFrames; ++i) queue.Push(owner.Make(i));
    });
    std::thread consumer([&] {
      // The count is checked before each Pop, because the producer does not finish the queue and a
      // Pop after the last frame would block.
      while (popped < kFrames) {
        OwnedFrame<PcmFrame> frame = queue.Pop();
        if (!frame) break;
        ++popped;
      }
    });
    // Waiting with a time limit turns a lost wake-up into a reported failure instead of a hanging
    // test.
    EXPECT_TRUE(test::Eventually([&] { return popped == kFrames; }, std::chrono::seconds(30)))
        << "stuck after " << popped << " frames with limit " << limit;
    queue.SetFinished();  // releases both threads if they are stuck
    producer.join();
    consumer.join();
    // Returns frames that are still queued if the run got stuck.
    queue.Flush();
  }
}

}  // namespace

namespace {

using PictureQueue = FrameQueue<VideoFrame, PictureLimit>;

// Pictures from a real pool; each side is 4 bytes per pixel, so a WxH
// picture is 4WH bytes.
class PictureOwner : public FrameOwner<VideoFrame> {
 public:
  void ReturnFrame(VideoFrame* frame) override { pool.Return(frame); }
  VideoFrame* Make(int64_t timestamp, uint32_t width, uint32_t height = 1) {
    VideoFrame* frame = pool.Acquire({width, height});
    frame->width = width;
    frame->height = height;
    frame->timestamp = timestamp;
    return frame;
  }
  ZemMutex mutex{"VpxDecoder", "m_poolMutex", 0};
  FramePool<VideoFrame> pool{mutex, FramePool<VideoFrame>::kEverySize};
};

// Pictures of the given widths (height 1: 4 bytes a pixel) are pushed in
// turn; `admitted` of them go in before the queue is full (all of them and
// not full: -1).
struct PictureCase {
  const char* name;
  uint32_t maxCount;
  uint64_t maxBytes;
  std::vector<uint32_t> widths;
  int admitted;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureLimitTest : public FrameQueueTest,
                         public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureLimitTest, FullByCountOrByBytesButNeverBelowTwo) {
  const PictureCase& c = GetParam();
  PictureOwner owner;
  PictureQueue queue(PictureLimit{c.maxCount, c.maxBytes}, &owner);
  int admitted = -1;
  for (size_t i = 0; i < c.widths.size(); ++i) {
    if (queue.IsFullOrFinished()) {
      admitted = static_cast<int>(i);
      break;
    }
    queue.Push(owner.Make(static_cast<int64_t>(i), c.widths[i]));
  }
  if (admitted < 0 && queue.IsFullOrFinished()) admitted = static_cast<int>(c.widths.size());
  EXPECT_EQ(admitted, c.admitted);
  queue.Flush();
}

INSTANTIATE_TEST_SUITE_P(Bounds, PictureLimitTest,
                         ::testing::Values(
                             // Small pictures: the count bound rules.
                             PictureCase{"count_bound", 5, 1000, {1, 1, 1, 1, 1, 1}, 5},
                             PictureCase{"below_both", 5, 1000, {1, 1, 1, 1}, -1},
                             // Another picture of the newest one's size must fit the budget.
                             PictureCase{"third_fits_exactly", 5, 120, {10, 10, 10, 10}, 3},
                             PictureCase{"third_one_byte_over", 5, 119, {10, 10, 10, 10}, 2},
                             // Two are admitted whatever the budget, but a lower count bound holds.
                             PictureCase{"two_over_budget", 5, 1, {100, 100, 100}, 2},
                             PictureCase{"one_over_budget_is_not_full", 5, 1, {100}, -1},
                             PictureCase{"count_bound_below_two", 1, ~uint64_t{0}, {1, 1}, 1},
                             // The newest picture's size counts: a small one after large ones
                             // leaves room, a large one after small ones fills the queue.
                             PictureCase{"small_after_large", 5, 100, {10, 1, 1, 1, 1, 1}, 5},
                             PictureCase{"large_after_small", 5, 100, {1, 1, 20, 1}, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A producer blocked by the bytes wakes when a pop makes room, as one
// blocked by the count does; a bound lowered by SetLimit is re-tested.
TEST_F(FrameQueueTest, PictureLimitBlocksAProducerByBytesUntilAPop) {
  PictureOwner owner;
  PictureQueue queue(PictureLimit{5, 3 * 400}, &owner);
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(queue.IsFullOrFinished()) << "full at " << i;
    queue.Push(owner.Make(i, 100));
  }
  ASSERT_TRUE(queue.IsFullOrFinished());
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    queue.Push(owner.Make(3, 100));
    pushed = true;
  });
  test::SettleBriefly();
  EXPECT_FALSE(pushed);
  EXPECT_EQ(queue.Pop()->timestamp, 0);
  producer.join();
  EXPECT_EQ(queue.Size(), 3u);
  queue.SetLimit(PictureLimit{5, 2 * 400});
  EXPECT_EQ(queue.Pop()->timestamp, 1);
  EXPECT_TRUE(queue.IsFullOrFinished()) << "two of 400 bytes leave no room under 800";
  queue.Flush();
}

// AwaitRoom waits like a push but takes no room: the producer then makes its
// element and pushes without blocking. It ends (false) when the queue is
// finished, and a flush gives room.
TEST_F(FrameQueueTest, AwaitRoomWaitsForRoomWithoutTakingIt) {
  PictureOwner owner;
  PictureQueue queue(PictureLimit{5, 800}, &owner);
  EXPECT_TRUE(queue.AwaitRoom());
  EXPECT_EQ(queue.Size(), 0u);
  queue.Push(owner.Make(0, 100));
  queue.Push(owner.Make(1, 100));
  for (int step = 0; step < 3; ++step) {
    std::atomic<int> result{-1};
    std::thread producer([&] { result = queue.AwaitRoom() ? 1 : 0; });
    test::SettleBriefly();
    EXPECT_EQ(result.load(), -1) << "step " << step;
    if (step == 0) {
      EXPECT_EQ(queue.Pop()->timestamp, 0);
    } else if (step == 1) {
      queue.Flush();
    } else {
      queue.SetFinished();
    }
    producer.join();
    EXPECT_EQ(result.load(), step < 2 ? 1 : 0) << "step " << step;
    if (step < 2) {
      EXPECT_FALSE(queue.IsFullOrFinished());
      while (!queue.IsFullOrFinished()) queue.Push(owner.Make(10 + step, 100));
    }
  }
  queue.Flush();
}

// The decoder's way of producing under a byte bound, at full speed with
// pictures of changing sizes: wait for room, make the picture, push. Every
// picture arrives, in order, and neither side is left waiting; no more than
// the bound is ever queued.
TEST_F(FrameQueueTest, AwaitRoomThenPushNeverLosesAWakeUpUnderAByteBound) {
  PictureOwner owner;
  constexpr uint64_t kBudget = 3 * 400;
  PictureQueue queue(PictureLimit{5, kBudget}, &owner);
  constexpr int kPictures = 20000;
  std::atomic<int> popped{0};
  std::atomic<bool> overfull{false};
  std::thread producer([&] {
    for (int i = 0; i < kPictures; ++i) {
      if (!queue.AwaitRoom()) return;
      queue.Push(owner.Make(i, i % 7 == 0 ? 300 : 100));
    }
  });
  std::thread consumer([&] {
    for (int expected = 0; expected < kPictures; ++expected) {
      const uint32_t size = queue.Size();
      if (size > 5) overfull = true;
      OwnedFrame<VideoFrame> frame = queue.Pop();
      if (!frame || frame->timestamp != expected) return;
      ++popped;
    }
  });
  EXPECT_TRUE(test::Eventually([&] { return popped == kPictures; }, std::chrono::seconds(30)))
      << "stuck after " << popped << " pictures";
  queue.SetFinished();
  producer.join();
  consumer.join();
  EXPECT_FALSE(overfull);
  queue.Flush();
}

}  // namespace

namespace {

// A finished, drained queue: AwaitReopen blocks until the queue holds
// something again or is reopened, and ends (false) on a stop with Wake().
struct ReopenCase {
  const char* name;
  // Takes over the packet: a change that does not push it must delete it, or the leak check fails.
  void (*change)(PacketQueue& queue, std::atomic<bool>& stop, IEncodedFrame* packet);
  bool reopened;
};

class AwaitReopenTest : public FrameQueueTest, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(AwaitReopenTest, BlocksUntilTheQueueReopensOrItIsStopped) {
  PacketQueue queue(CountLimit{30});
  queue.SetFinished();
  std::atomic<bool> stop{false};
  // -1 means that AwaitReopen has not returned yet; 0 and 1 are its two results.
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = queue.AwaitReopen(stop) ? 1 : 0; });
  test::SettleBriefly();
  EXPECT_EQ(result.load(), -1) << "returned while the queue stayed finished and empty";
  queue.SetFinished();  // a change that reopens nothing
  test::SettleBriefly();
  EXPECT_EQ(result.load(), -1);
  IEncodedFrame* packet = Packet(7);
  GetParam().change(queue, stop, packet);
  waiter.join();
  EXPECT_EQ(result.load(), GetParam().reopened ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AwaitReopenTest,
    ::testing::Values(ReopenCase{"Flush",
                                 [](PacketQueue& q, std::atomic<bool>&, IEncodedFrame* p) {
                                   delete p;
                                   q.Flush();
                                 },
                                 true},
                      ReopenCase{"FlushThenPush",
                                 [](PacketQueue& q, std::atomic<bool>&, IEncodedFrame* p) {
                                   q.Flush();
                                   q.Push(p);
                                 },
                                 true},
                      ReopenCase{"StopAndWake",
                                 [](PacketQueue& q, std::atomic<bool>& stop, IEncodedFrame* p) {
                                   delete p;
                                   stop = true;
                                   q.Wake();
                                 },
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// A watcher that read the change count is woken by the next push, flush,
// finish or Wake, whichever comes; one that comes before its wait counts.
TEST_F(FrameQueueTest, AWatcherWakesOnTheNextChange) {
  PacketQueue queue(CountLimit{30});
  using Change = void (*)(PacketQueue&, IEncodedFrame*);
  const Change changes[] = {
      [](PacketQueue& q, IEncodedFrame* p) { q.Push(p); },
      [](PacketQueue& q, IEncodedFrame* p) {
        delete p;
        q.Flush();
      },
      [](PacketQueue& q, IEncodedFrame* p) {
        delete p;
        q.SetFinished();
      },
      [](PacketQueue& q, IEncodedFrame* p) {
        delete p;
        q.Wake();
      },
  };
  for (Change change : changes) {
    uint64_t seen = queue.ChangeCount();
    std::atomic<bool> woke{false};
    std::thread watcher([&] {
      queue.WaitForChange(seen);
      woke = true;
    });
    test::SettleBriefly();
    EXPECT_FALSE(woke.load());
    change(queue, Packet(1));
    watcher.join();
    seen = queue.ChangeCount();
    change(queue, Packet(2));  // before the wait: still seen
    queue.WaitForChange(seen);
  }
}

}  // namespace

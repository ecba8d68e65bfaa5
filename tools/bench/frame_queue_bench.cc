// FrameQueue push/pop (uncontended and one producer / one consumer) and frame
// pool acquire/return.
#include <benchmark/benchmark.h>
#include <thread>

#include "media/FramePool.h"
#include "media/FrameQueue.h"

namespace {

// The pool is constructed from the mutex, and members initialize in declaration order, so the
// mutex must stay declared first.
class Owner : public FrameOwner<PcmFrame> {
 public:
  void ReturnFrame(PcmFrame* frame) override { pool.Return(frame); }
  ZemMutex mutex{"VorbisDecoder", "m_poolMutex", 0};
  FramePool<PcmFrame> pool{mutex};
};

void BM_PushPopUncontended(benchmark::State& state) {
  Owner owner;
  // Declared after the owner so that it is destroyed first, while the owner it points to still
  // exists.
  FrameQueue<PcmFrame, CountLimit> queue(CountLimit{30}, &owner);
  for (auto _ : state) {
    queue.Push(owner.pool.Acquire({2, 1024}));
    benchmark::DoNotOptimize(queue.Pop());
  }
}
BENCHMARK(BM_PushPopUncontended);

void BM_ProducerConsumer(benchmark::State& state) {
  const int limit = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Owner, queue and thread are made anew in each iteration because SetFinished ends the queue's
    // stream; their setup is therefore part of the measured time.
    Owner owner;
    FrameQueue<PcmFrame, CountLimit> queue(CountLimit{static_cast<uint32_t>(limit)}, &owner);
    constexpr int kFrames = 10000;
    std::thread producer([&] {
      for (int i = 0; i < kFrames; ++i) queue.Push(owner.pool.Acquire({2, 1024}));
      queue.SetFinished();
    });
    int received = 0;
    while (queue.Pop()) ++received;
    producer.join();
    benchmark::DoNotOptimize(received);
  }
  // Repeats kFrames, which is out of scope here, so change both together; 3 iterations report
  // 30000 items.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ProducerConsumer)->Arg(5)->Arg(30)->UseRealTime();

void BM_PoolAcquireReturn(benchmark::State& state) {
  ZemMutex mutex("VpxDecoder", "m_poolMutex", 0);
  FramePool<VideoFrame> pool(mutex);
  VideoFrame* warm[5];
  // All five are held before any is returned, so the pool must supply five distinct frames.
  for (auto*& f : warm) f = pool.Acquire({1920, 1080});
  for (auto* f : warm) pool.Return(f);
  for (auto _ : state) {
    VideoFrame* frame = pool.Acquire({1920, 1080});
    // The read-only form: with the read-write one ("+m,r") g++ 12 under
    // -fsanitize=address handed back a null pointer here.
    benchmark::DoNotOptimize(static_cast<const VideoFrame*>(frame));
    pool.Return(frame);
  }
}
BENCHMARK(BM_PoolAcquireReturn);

}  // namespace

BENCHMARK_MAIN();

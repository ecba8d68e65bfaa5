// VideoController::Update on the main thread while a 1080p stream plays at
// 25 pictures per second and the engine runs at 60 frames per second.
//
// The parser, decoders and sink are stand-ins: pictures are real 1920x1080
// BGRA frames circulating through a frame pool, as the decoder's would; the
// refill that the decoder's threads would do runs between the timed calls.
// Reported per Update call: median and 99th percentile in nanoseconds, and
// the heap and tracked allocations made by Update in steady state.
//
// A second benchmark plays a real clip (VP_BENCH_CLIP, e.g. the 1080p clips
// that tools/bench/decode_throughput.sh makes) through the module's own
// parser and decoders, looped, without a sink; between the timed calls it
// waits for the decoder to refill the picture queue. Skipped without a clip.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "VeskHost.h"
#include "media/FramePool.h"
#include "playback/VideoController.h"
#include "streams/FileStream.h"

namespace {

thread_local uint64_t t_heapAllocations = 0;

// VP_BENCH_FRAMES overrides the measured Update calls (the smoke test runs few).
int64_t MeasuredFrames(int64_t standard) {
  const char* text = std::getenv("VP_BENCH_FRAMES");
  int64_t frames = text != nullptr ? std::atoll(text) : 0;
  return frames > 0 ? frames : standard;
}

constexpr int64_t kPictureInterval = 40000000;  // 25 fps
constexpr int64_t kEngineFrame = 16666667;      // 60 Hz

class Parser : public IVideoContainerParser, public ZemTrackedObject {
 public:
  bool IsMetadataReady() override { return true; }
  const VideoMetadata* GetVideoMetadata() override { return &m_video; }
  const AudioMetadata* GetAudioMetadata() override { return &m_audio; }
  void CloseQueues() override {
    m_audioPackets.SetFinished();
    m_videoPackets.SetFinished();
  }
  int64_t GetDuration() override { return 0; }
  int64_t GetDownloadedMediaTime() override { return 0; }
  void Seek(int64_t) override {}
  AudioPacketQueue* GetAudioPacketQueue() override { return &m_audioPackets; }
  VideoPacketQueue* GetVideoPacketQueue() override { return &m_videoPackets; }
  ParserError GetError() override { return ParserError::kNone; }

  VideoMetadata m_video{VideoCodec::VP9, 1920, 1080, false};
  AudioMetadata m_audio;
  AudioPacketQueue m_audioPackets{SpanLimit{30000000000}};
  VideoPacketQueue m_videoPackets{CountLimit{0xFFFFFFFF}};
};

template <class Frame, class Limit = CountLimit>
class PooledOutput : public FrameOwner<Frame> {
 public:
  void ReturnFrame(Frame* frame) override { pool.Return(frame); }
  void Push(int64_t timestamp, typename Frame::Geometry geometry) {
    Frame* frame = pool.Acquire(geometry);
    if (frame == nullptr) std::abort();
    frame->timestamp = timestamp;
    queue.Push(frame);
  }

  ZemMutex mutex{"BenchDecoder", "m_poolMutex", 0};
  FramePool<Frame> pool{mutex};
  FrameQueue<Frame, Limit> queue;

  explicit PooledOutput(uint32_t limit) : queue(Limit{limit}, this) {}
};

class VideoDecoder : public IVideoDecoder, public ZemTrackedObject {
 public:
  FrameQueue<VideoFrame, PictureLimit>* GetFrameQueue() override { return &output.queue; }
  void SetSkipUntil(int64_t) override {}
  VideoDecoderError GetError() override { return VideoDecoderError::kNone; }
  // What the decoder's threads would do: keep five pictures queued.
  void Refill() {
    while (output.queue.Size() < 5) {
      output.Push(m_next, VideoFrame::Geometry{1920, 1080});
      m_next += kPictureInterval;
    }
  }

  PooledOutput<VideoFrame, PictureLimit> output{5};
  int64_t m_next = 0;
};

class AudioDecoder : public IAudioDecoder, public ZemTrackedObject {
 public:
  AudioDecoder() {
    for (int i = 0; i < 30; ++i) output.Push(0, PcmFrame::Geometry{2, 1024});
  }
  FrameQueue<PcmFrame, CountLimit>* GetFrameQueue() override { return &output.queue; }
  AudioDecoderError GetError() override { return AudioDecoderError::kNone; }

  PooledOutput<PcmFrame> output{30};
};

class Sink : public IAudioSink {
 public:
  void Start(const AudioMetadata*, FrameQueue<PcmFrame, CountLimit>*) override {}
  void Stop() override {}
  void Pause() override {}
  void Resume() override {}
  int64_t GetMediaTime() override { return mediaTime; }
  bool IsPlaybackFinished() override { return false; }
  SinkClaim& GetClaim() override { return claim; }
  bool HasFailed() override { return false; }
  int64_t mediaTime = 0;
  SinkClaim claim;
};

class Factory : public IMediaFactory {
 public:
  ZemTrackedPtr<IVideoContainerParser> CreateParser(IZemStream*, int32_t, int32_t, bool) override {
    auto* parser = ZemNewTracked<Parser>("bench/Parser", __FILE__, __LINE__);
    parser->m_audioPackets.SetFinished();
    return ZemTrackedPtr<IVideoContainerParser>(parser);
  }
  ZemTrackedPtr<IVideoDecoder> CreateVideoDecoder(
      const VideoMetadata*, IVideoContainerParser::VideoPacketQueue*) override {
    video = ZemNewTracked<VideoDecoder>("bench/VideoDecoder", __FILE__, __LINE__);
    video->Refill();
    return ZemTrackedPtr<IVideoDecoder>(video);
  }
  ZemTrackedPtr<IAudioDecoder> CreateAudioDecoder(
      const AudioMetadata*, IVideoContainerParser::AudioPacketQueue*) override {
    return ZemTrackedPtr<IAudioDecoder>(
        ZemNewTracked<AudioDecoder>("bench/AudioDecoder", __FILE__, __LINE__));
  }
  VideoDecoder* video = nullptr;
};

void BM_UpdateWhilePlaying1080p(benchmark::State& state) {
  vesk_host::SetManualClock(true);
  Factory factory;
  Sink sink;
  std::unique_ptr<VideoController> controller(ZemNewTracked<VideoController>(
      "VideoPlayer.m_video", __FILE__, __LINE__, &sink, nullptr, 0, false, factory));
  controller->Update();  // metadata, buffering, playing
  if (controller->GetState() != PLAYING) {
    state.SkipWithError("not playing");
    return;
  }
  // Warm up: every pool and queue reaches its steady size.
  for (int i = 0; i < 100; ++i) {
    sink.mediaTime += kEngineFrame;
    vesk_host::AdvanceClock(kEngineFrame);
    controller->Update();
    factory.video->Refill();
  }

  std::vector<int64_t> costs;
  costs.reserve(1 << 20);
  uint64_t heapAllocations = 0;
  uint64_t trackedAllocations = 0;
  uint64_t refillAllocations = 0;  // the queue's own growth, off the timed calls
  for (auto _ : state) {
    sink.mediaTime += kEngineFrame;
    vesk_host::AdvanceClock(kEngineFrame);
    uint64_t trackedBefore = vesk_host::TrackedTotal().blocks;
    uint64_t heapBefore = t_heapAllocations;
    auto start = std::chrono::steady_clock::now();
    controller->Update();
    auto end = std::chrono::steady_clock::now();
    heapAllocations += t_heapAllocations - heapBefore;
    uint64_t trackedAfter = vesk_host::TrackedTotal().blocks;
    trackedAllocations += trackedAfter > trackedBefore ? trackedAfter - trackedBefore : 0;
    double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    if (costs.size() < costs.capacity()) {
      costs.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    uint64_t refillBefore = t_heapAllocations;
    factory.video->Refill();
    refillAllocations += t_heapAllocations - refillBefore;
  }
  if (controller->GetState() != PLAYING) state.SkipWithError("left PLAYING");
  std::sort(costs.begin(), costs.end());
  if (!costs.empty()) {
    state.counters["median_ns"] = static_cast<double>(costs[costs.size() / 2]);
    state.counters["p99_ns"] = static_cast<double>(costs[costs.size() * 99 / 100]);
  }
  state.counters["heap_allocs"] = static_cast<double>(heapAllocations);
  state.counters["tracked_allocs"] = static_cast<double>(trackedAllocations);
  state.counters["refill_heap_allocs"] = static_cast<double>(refillAllocations);
  controller.reset();
  vesk_host::SetManualClock(false);
}
BENCHMARK(BM_UpdateWhilePlaying1080p)->UseManualTime()->Iterations(MeasuredFrames(20000));

// Waits (at most 10 s) until the decoder's picture queue and the packet queue
// are full (or finished), as buffering needs them. Before the metadata is
// read there is no decoder: only a little time passes.
bool WaitForPictures(VideoController& controller) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    IVideoDecoder* video = controller.GetVideoDecoder();
    if (video == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    }
    IVideoContainerParser::VideoPacketQueue* packets =
        controller.GetParser()->GetVideoPacketQueue();
    if (video->GetFrameQueue()->IsFullOrFinished() &&
        (packets == nullptr || packets->IsFullOrFinished())) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void BM_UpdateWhilePlayingRealClip(benchmark::State& state) {
  const char* clip = std::getenv("VP_BENCH_CLIP");
  if (clip == nullptr) {
    state.SkipWithError("set VP_BENCH_CLIP to a WebM file");
    return;
  }
  FileStream stream(clip);
  if (!stream.IsOpen()) {
    state.SkipWithError("cannot open VP_BENCH_CLIP");
    return;
  }
  vesk_host::SetManualClock(true);
  std::unique_ptr<VideoController> controller(ZemNewTracked<VideoController>(
      "VideoPlayer.m_video", __FILE__, __LINE__, nullptr, &stream, 0, true));
  for (int i = 0; i < 2000 && controller->GetState() != PLAYING; ++i) {
    vesk_host::AdvanceClock(kEngineFrame);
    WaitForPictures(*controller);
    controller->Update();
  }
  if (controller->GetState() != PLAYING) {
    state.SkipWithError("the clip does not play");
    return;
  }
  const VideoMetadata* video = controller->GetParser()->GetVideoMetadata();
  state.counters["width"] = video->width;
  state.counters["height"] = video->height;

  std::vector<int64_t> costs;
  uint64_t heapAllocations = 0;
  for (auto _ : state) {
    vesk_host::AdvanceClock(kEngineFrame);
    if (!WaitForPictures(*controller)) {
      state.SkipWithError("the decoder stalled");
      break;
    }
    uint64_t heapBefore = t_heapAllocations;
    auto start = std::chrono::steady_clock::now();
    controller->Update();
    auto end = std::chrono::steady_clock::now();
    heapAllocations += t_heapAllocations - heapBefore;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    costs.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  }
  if (controller->GetState() != PLAYING) state.SkipWithError("left PLAYING");
  std::sort(costs.begin(), costs.end());
  if (!costs.empty()) {
    state.counters["median_ns"] = static_cast<double>(costs[costs.size() / 2]);
    state.counters["p99_ns"] = static_cast<double>(costs[costs.size() * 99 / 100]);
  }
  state.counters["heap_allocs"] = static_cast<double>(heapAllocations);
  controller.reset();
  vesk_host::SetManualClock(false);
}
BENCHMARK(BM_UpdateWhilePlayingRealClip)->UseManualTime()->Iterations(MeasuredFrames(600));

}  // namespace

// Counts the heap allocations of each thread, so the benchmark can tell what
// Update itself allocates.
__attribute__((noinline)) void* operator new(size_t size) {
  ++t_heapAllocations;
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, size_t) noexcept { std::free(block); }

BENCHMARK_MAIN();

// The main thread's work in one engine frame while a real clip plays: a
// VideoPlayer over the module's own parser and decoders (no sink: the player
// runs on its own clock), looped, with a BGRA texture of the clip's size, on
// the manual engine clock. Each frame advances the clock by 1/60 s, waits
// (untimed) until the decoder's picture queue is full, then times the
// player's OnFrame, what an engine frame runs of it: the controller's Update
// and the write of the due picture into the texture. (The stand-in host's
// own frame dispatch is left out: it copies its listener list every frame.)
//
// Reported: the median and 99th percentile of a frame's cost, of all frames,
// of the frames that wrote a picture and of those that did not; heap allocations per frame (malloc
// calls of the main thread inside Tick, and of all threads over the measured frames), tracked
// allocations per frame (all threads), and memory: the peak resident size while playing (VmHWM,
// reset just before the player is made), the resident size before, and the tracked allocator's
// peak.
//
// BM_PictureCopy1080p is the bare copy of a 1920x1080 BGRA picture into such
// a texture, the part of a frame's cost that grows with the picture size.
//
// The clip comes from VP_BENCH_CLIP; tools/bench/run_all.sh makes 1080p clips
// and runs this beside the other benchmarks.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeStream.h"
#include "FakeTexture.h"
#include "MakeObject.h"
#include "VeskHost.h"
#include "playback/VideoPlayer.h"
#include "playback/VideoPlayerDeleter.h"
#include "streams/MemoryStream.h"

// Every malloc of the process is counted, per thread and in all; not under
// the sanitizers, whose runtimes replace the allocator themselves (the
// counts then read -1).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VP_BENCH_COUNT_MALLOC 0
#else
#define VP_BENCH_COUNT_MALLOC 1
#endif

namespace {

__thread uint64_t t_mallocs = 0;
std::atomic<uint64_t> g_mallocs{0};

[[maybe_unused]] inline void CountMalloc() {
  ++t_mallocs;
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if VP_BENCH_COUNT_MALLOC
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
  CountMalloc();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  CountMalloc();
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  CountMalloc();
  return __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
}
#endif

namespace {

constexpr uint64_t kEngineFrame = 16666667;  // 60 Hz
constexpr int kWarmUpFrames = 120;

// VP_BENCH_FRAMES overrides the measured frames (the smoke test runs few).
int64_t MeasuredFrames(int64_t standard) {
  const char* text = std::getenv("VP_BENCH_FRAMES");
  int64_t frames = text != nullptr ? std::atoll(text) : 0;
  return frames > 0 ? frames : standard;
}

// Bounded wait (10 s) until the decoder's picture queue and the packet queue
// are full or finished: then the player decides the same on every run.
bool WaitForPictures(VideoPlayer& player) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    VideoController* controller = player.GetController();
    IVideoDecoder* video = controller != nullptr ? controller->GetVideoDecoder() : nullptr;
    if (video == nullptr || controller->GetState() == DONE) {
      // Before the metadata is read there is nothing to wait for but time.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    }
    IVideoContainerParser::VideoPacketQueue* packets =
        controller->GetParser()->GetVideoPacketQueue();
    if (video->GetFrameQueue()->IsFullOrFinished() &&
        (packets == nullptr || packets->IsFullOrFinished())) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// One engine frame; the clock first, then the decoder catches up untimed.
bool Frame(VideoPlayer& player) {
  vesk_host::AdvanceClock(kEngineFrame);
  if (!WaitForPictures(player)) return false;
  vesk_host::Tick();
  return true;
}

// VmRSS or VmHWM of this process, in KiB.
int64_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::atoll(line.c_str() + length + 1);
    }
  }
  return -1;
}

// Resets VmHWM to the current resident size (Linux 4.0 and later).
void ResetPeakResident() {
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return;
  std::fputs("5", file);
  std::fclose(file);
}

int64_t Percentile(std::vector<int64_t> values, size_t percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

// Prints the tracked allocations per tag made since `before` (to stderr, as
// "tracked_allocations TAG COUNT"); returns those of the decoded frame types,
// which the decoders' pools should make unnecessary in steady state.
uint64_t ReportTrackedAllocations(const std::map<std::string, uint64_t>& before) {
  uint64_t frames = 0;
  for (const auto& [tag, count] : vesk_host::TrackedAllocationsByTag()) {
    auto it = before.find(tag);
    uint64_t made = count - (it != before.end() ? it->second : 0);
    if (made == 0) continue;
    std::fprintf(stderr, "tracked_allocations %s %llu\n", tag.c_str(),
                 static_cast<unsigned long long>(made));
    if (tag == "VpxDecoder::YuvFrame" || tag == "VideoFrame" || tag == "PcmFrame") frames += made;
  }
  return frames;
}

void BM_PlayerTick(benchmark::State& state) {
  const char* clip = std::getenv("VP_BENCH_CLIP");
  if (clip == nullptr) {
    state.SkipWithError("set VP_BENCH_CLIP to a WebM file");
    return;
  }
  std::ifstream file(clip, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    state.SkipWithError("cannot read VP_BENCH_CLIP");
    return;
  }
  // The clip in memory, so that no disk reads enter the figures.
  test::FakeStream stream(std::make_unique<MemoryStream>(std::move(bytes)));
  vesk_host::SetManualClock(true);
  const int64_t residentBefore = StatusKiB("VmRSS");
  ResetPeakResident();
  vesk_host::ResetTrackedPeak();

  auto* player = test::MakeObject<VideoPlayer>();
  // Sized once the clip's size is known; it copies each picture in as the
  // host's texture does and keeps nothing else.
  auto* texture = test::MakeObject<test::FakeTexture>(0, 0, test::FakeTexture::kPixels);
  bool ok = player->Initialize(&stream, nullptr, 0, true).IsOk();
  for (int i = 0; ok && i < 2000 && player->GetState() < INITIAL_BUFFERING; ++i) {
    ok = Frame(*player);
  }
  VideoPlayer::VideoInfo info;
  ok = ok && player->GetVideoInfo(&info).message == nullptr;
  if (ok) {
    texture->width = static_cast<uint32_t>(info["width"]);
    texture->height = static_cast<uint32_t>(info["height"]);
    player->SetTexture(texture);
  }
  for (int i = 0; ok && i < 2000 && player->GetState() != PLAYING; ++i) ok = Frame(*player);
  for (int i = 0; ok && i < kWarmUpFrames; ++i) ok = Frame(*player);
  if (!ok || player->GetState() != PLAYING) {
    state.SkipWithError("the clip does not play");
  }

  std::vector<int64_t> costs;
  std::vector<int64_t> writingCosts;  // frames that wrote a picture
  std::vector<int64_t> idleCosts;     // and those that did not
  costs.reserve(state.max_iterations);
  writingCosts.reserve(state.max_iterations);
  idleCosts.reserve(state.max_iterations);
  uint64_t mainMallocs = 0;
  const uint64_t processMallocsBefore = g_mallocs.load();
  const uint64_t trackedBefore = vesk_host::TrackedAllocationCount();
  const std::map<std::string, uint64_t> byTagBefore = vesk_host::TrackedAllocationsByTag();
  const uint64_t writesBefore = texture->writeCount;
  for (auto _ : state) {
    if (!ok) break;
    vesk_host::AdvanceClock(kEngineFrame);
    if (!WaitForPictures(*player)) {
      state.SkipWithError("the decoder stalled");
      break;
    }
    uint64_t writes = texture->writeCount;
    uint64_t mallocs = t_mallocs;
    auto start = std::chrono::steady_clock::now();
    player->OnFrame(0, vesk_host::NowNs(), 1.0f / 60.0f, nullptr, 0);
    auto end = std::chrono::steady_clock::now();
    mainMallocs += t_mallocs - mallocs;
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    state.SetIterationTime(static_cast<double>(ns) * 1e-9);
    costs.push_back(ns);
    (texture->writeCount != writes ? writingCosts : idleCosts).push_back(ns);
  }
  const double frames = static_cast<double>(std::max<size_t>(costs.size(), 1));
  state.counters["frames"] = static_cast<double>(costs.size());
  state.counters["pictures_written"] = static_cast<double>(texture->writeCount - writesBefore);
  state.counters["median_us"] = static_cast<double>(Percentile(costs, 50)) / 1000.0;
  state.counters["p99_us"] = static_cast<double>(Percentile(costs, 99)) / 1000.0;
  state.counters["max_us"] = static_cast<double>(Percentile(costs, 100)) / 1000.0;
  state.counters["writing_median_us"] = static_cast<double>(Percentile(writingCosts, 50)) / 1000.0;
  state.counters["writing_p99_us"] = static_cast<double>(Percentile(writingCosts, 99)) / 1000.0;
  state.counters["idle_median_us"] = static_cast<double>(Percentile(idleCosts, 50)) / 1000.0;
  state.counters["idle_p99_us"] = static_cast<double>(Percentile(idleCosts, 99)) / 1000.0;
  state.counters["main_mallocs_per_frame"] =
      VP_BENCH_COUNT_MALLOC ? static_cast<double>(mainMallocs) / frames : -1.0;
  state.counters["process_mallocs_per_frame"] =
      VP_BENCH_COUNT_MALLOC ? static_cast<double>(g_mallocs.load() - processMallocsBefore) / frames
                            : -1.0;
  state.counters["tracked_allocs_per_frame"] =
      static_cast<double>(vesk_host::TrackedAllocationCount() - trackedBefore) / frames;
  state.counters["frame_allocs_per_frame"] =
      static_cast<double>(ReportTrackedAllocations(byTagBefore)) / frames;
  state.counters["rss_before_kib"] = static_cast<double>(residentBefore);
  state.counters["peak_rss_kib"] = static_cast<double>(StatusKiB("VmHWM"));
  state.counters["tracked_peak_kib"] = static_cast<double>(vesk_host::TrackedPeakBytes()) / 1024.0;
  state.counters["width"] = info.count("width") ? info["width"] : 0;
  state.counters["height"] = info.count("height") ? info["height"] : 0;

  // The deleter joins the player's threads; the engine frames collect it.
  player->Unlock();
  texture->Unlock();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (VideoPlayerDeleter::GetPendingCount() != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    vesk_host::Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  vesk_host::SetManualClock(false);
}
BENCHMARK(BM_PlayerTick)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(MeasuredFrames(600));

// Six pictures in turn, as the decoder's pool hands them out: none is in the
// cache when it is copied.
void BM_PictureCopy1080p(benchmark::State& state) {
  constexpr uint32_t kWidth = 1920;
  constexpr uint32_t kHeight = 1080;
  std::vector<std::vector<uint8_t>> pictures(6);
  for (size_t i = 0; i < pictures.size(); ++i) {
    pictures[i].assign(size_t{kWidth} * kHeight * 4, static_cast<uint8_t>(i));
  }
  std::vector<uint8_t> texture(size_t{kWidth} * kHeight * 4, 0);
  std::vector<int64_t> costs;
  costs.reserve(state.max_iterations);
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& picture = pictures[next++ % pictures.size()];
    auto start = std::chrono::steady_clock::now();
    test::FakeTexture::CopyRows(texture.data(), kWidth, kWidth, kHeight, picture.data(),
                                kWidth * 4);
    benchmark::ClobberMemory();
    auto end = std::chrono::steady_clock::now();
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    state.SetIterationTime(static_cast<double>(ns) * 1e-9);
    costs.push_back(ns);
  }
  state.counters["median_us"] = static_cast<double>(Percentile(costs, 50)) / 1000.0;
  state.counters["p99_us"] = static_cast<double>(Percentile(costs, 99)) / 1000.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_PictureCopy1080p)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(MeasuredFrames(300));

}  // namespace

BENCHMARK_MAIN();

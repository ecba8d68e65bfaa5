// ConvertPicture (BGRA conversion plus the average colour) on a 1920x1080
// 4:2:0 picture, with and without alpha. When built with libyuv, its
// I420ToARGB / I420AlphaToARGB run on the same planes in the same program for
// comparison (libyuv computes no average colour). pictures:1 converts one
// picture over and over, so that its planes (3-5 MiB) may stay in the L3
// cache between calls; pictures:4 takes four in turn (20-53 MiB in all), so
// that each call reads and writes memory, as in the player, where every
// picture is new.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "decode/ConvertPicture.h"
#include "media/Metadata.h"
#include "vesk.h"

#ifdef VP_BENCH_WITH_LIBYUV
#include <libyuv/convert_argb.h>
#endif

namespace {

// On a shared machine the fastest of several repetitions is the steadiest
// figure; run with --benchmark_repetitions=N.
double Fastest(const std::vector<double>& times) {
  return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A picture of random samples, so that no branch is predictable from the data.
struct Picture {
  explicit Picture(bool withAlpha)
      : yuv(YuvFrame::Allocate({kWidth, kHeight, 1, withAlpha})),
        video(VideoFrame::Allocate({kWidth, kHeight})) {
    std::mt19937 random(7);
    auto fill = [&](uint8_t* plane, size_t bytes) {
      for (size_t i = 0; i < bytes; ++i) plane[i] = static_cast<uint8_t>(random());
    };
    fill(yuv->planeY, size_t{kWidth} * kHeight);
    fill(yuv->planeU, size_t{yuv->ChromaWidth()} * yuv->ChromaHeight());
    fill(yuv->planeV, size_t{yuv->ChromaWidth()} * yuv->ChromaHeight());
    if (withAlpha) fill(yuv->planeA, size_t{kWidth} * kHeight);
  }
  ~Picture() {
    ZEMFreeWithTracking(yuv);
    ZEMFreeWithTracking(video);
  }
  YuvFrame* yuv;
  VideoFrame* video;
};

// state.range(1) pictures, with alpha when state.range(0) is not 0.
std::vector<std::unique_ptr<Picture>> Pictures(const benchmark::State& state) {
  std::vector<std::unique_ptr<Picture>> pictures;
  for (int64_t i = 0; i < state.range(1); ++i) {
    pictures.push_back(std::make_unique<Picture>(state.range(0) != 0));
  }
  return pictures;
}

void BM_ConvertPicture(benchmark::State& state) {
  auto pictures = Pictures(state);
  size_t n = 0;
  for (auto _ : state) {
    Picture& picture = *pictures[n++ % pictures.size()];
    ConvertPicture(*picture.yuv, *picture.video);
    benchmark::DoNotOptimize(picture.video->averageColor);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertPicture)
    ->ArgNames({"alpha", "pictures"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);

#ifdef VP_BENCH_WITH_LIBYUV
void BM_LibyuvI420ToArgb(benchmark::State& state) {
  const bool withAlpha = state.range(0) != 0;
  auto pictures = Pictures(state);
  size_t n = 0;
  for (auto _ : state) {
    Picture& picture = *pictures[n++ % pictures.size()];
    const YuvFrame& y = *picture.yuv;
    const int chroma = static_cast<int>(y.ChromaWidth());
    if (withAlpha) {
      libyuv::I420AlphaToARGB(y.planeY, kWidth, y.planeU, chroma, y.planeV, chroma, y.planeA,
                              kWidth, picture.video->pixels, kWidth * 4, kWidth, kHeight, 0);
    } else {
      libyuv::I420ToARGB(y.planeY, kWidth, y.planeU, chroma, y.planeV, chroma,
                         picture.video->pixels, kWidth * 4, kWidth, kHeight);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibyuvI420ToArgb)
    ->ArgNames({"alpha", "pictures"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);
#endif

}  // namespace

BENCHMARK_MAIN();

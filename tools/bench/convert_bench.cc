// ConvertPicture (BGRA conversion plus the average colour) on a 1920x1080
// 4:2:0 picture, with and without alpha. When built with libyuv, its
// I420ToARGB / I420AlphaToARGB run on the same planes in the same program for
// comparison (libyuv computes no average colour).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ConvertPicture.h"
#include "Metadata.h"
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

void BM_ConvertPicture(benchmark::State& state) {
  Picture picture(state.range(0) != 0);
  for (auto _ : state) {
    ConvertPicture(*picture.yuv, *picture.video);
    benchmark::DoNotOptimize(picture.video->averageColor);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertPicture)
    ->ArgName("alpha")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);

#ifdef VP_BENCH_WITH_LIBYUV
void BM_LibyuvI420ToArgb(benchmark::State& state) {
  const bool withAlpha = state.range(0) != 0;
  Picture picture(withAlpha);
  const YuvFrame& y = *picture.yuv;
  const int chroma = static_cast<int>(y.ChromaWidth());
  for (auto _ : state) {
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
    ->ArgName("alpha")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);
#endif

}  // namespace

BENCHMARK_MAIN();

// ConvertPicture (BGRA conversion plus the average colour) on a 1920x1080
// 4:2:0 picture, with and without alpha. When built with libyuv, its
// I420ToARGB / I420AlphaToARGB run on the same planes in the same program for
// comparison (libyuv computes no average colour). pictures:1 converts one
// picture over and over, so that its planes (3-5 MiB) may stay in the L3
// cache between calls; pictures:4 takes four in turn (20-53 MiB in all), so
// that each call reads and writes memory, as in the player, where every
// picture is new. BM_ConvertFormat rows do the same for the other chroma
// layouts and bit depths (see below).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decode/convert/ConvertPicture.h"
#include "decode/convert/ReducePicture.h"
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

// BM_ConvertPicture on each code path this CPU has (0 scalar, 1 AVX2,
// 2 AVX-512), to compare them in one run; registered in main, once the paths
// are known. BM_ConvertPicture takes the active path (VP_CONVERT_PATH or the
// widest this CPU has).
void BM_ConvertPath(benchmark::State& state) {
  const auto path = static_cast<ConvertPath>(state.range(0));
  state.SetLabel(ConvertPathName(path));
  std::vector<std::unique_ptr<Picture>> pictures;
  for (int64_t i = 0; i < state.range(2); ++i) {
    pictures.push_back(std::make_unique<Picture>(state.range(1) != 0));
  }
  size_t n = 0;
  for (auto _ : state) {
    Picture& picture = *pictures[n++ % pictures.size()];
    ConvertPictureWith(path, *picture.yuv, *picture.video);
    benchmark::DoNotOptimize(picture.video->averageColor);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void RegisterPathBenchmarks() {
  std::vector<int64_t> paths;
  for (ConvertPath path : {ConvertPath::kScalar, ConvertPath::kAvx2, ConvertPath::kAvx512}) {
    if (ConvertPathAvailable(path)) paths.push_back(static_cast<int64_t>(path));
  }
  benchmark::RegisterBenchmark("BM_ConvertPath", BM_ConvertPath)
      ->ArgNames({"path", "alpha", "pictures"})
      ->ArgsProduct({paths, {0, 1}, {1, 4}})
      ->Unit(benchmark::kMicrosecond)
      ->ComputeStatistics("min", Fastest);
}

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

// The other layouts and bit depths: ReducePicture (rounding to 8 bits,
// widening 4:2:2 and 4:4:0 to 4:4:4) into a frame, then ConvertPicture, as
// the decoder and conversion threads do them between them. Four 1920x1080
// pictures of random samples in turn; libyuv's converter of the same layout,
// where it has one, on the same planes (it rounds its own way).
struct Format {
  uint32_t shiftX, shiftY, depth;
  bool monochrome;
};

struct SourcePicture {
  explicit SourcePicture(const Format& format) : video(VideoFrame::Allocate({kWidth, kHeight})) {
    std::mt19937 random(7);
    const uint32_t bytes = format.depth > 8 ? 2 : 1;
    const uint32_t widths[3] = {kWidth, (kWidth + format.shiftX) >> format.shiftX,
                                (kWidth + format.shiftX) >> format.shiftX};
    const uint32_t rows[3] = {kHeight, (kHeight + format.shiftY) >> format.shiftY,
                              (kHeight + format.shiftY) >> format.shiftY};
    picture = PlanarPicture{
        {},           {},         kWidth,           kHeight, format.shiftX, format.shiftY,
        format.depth, bytes == 2, format.monochrome};
    for (int p = 0; p < 3; ++p) {
      // Samples within the depth, as a decoder writes them.
      const size_t count = size_t{widths[p]} * rows[p];
      planes[p].resize(count * bytes);
      for (size_t i = 0; i < count; ++i) {
        const auto sample = static_cast<uint16_t>(random() >> (32 - format.depth));
        if (bytes == 1) {
          planes[p][i] = static_cast<uint8_t>(sample);
        } else {
          std::memcpy(&planes[p][2 * i], &sample, 2);
        }
      }
      picture.planes[p] = planes[p].data();
      picture.strides[p] = static_cast<int32_t>(widths[p] * bytes);
    }
    YuvFrame::Geometry geometry{};
    ReducedGeometry(picture, false, &geometry);
    yuv = YuvFrame::Allocate(geometry);
  }
  ~SourcePicture() {
    ZEMFreeWithTracking(yuv);
    ZEMFreeWithTracking(video);
  }
  // 16-bit samples; the vector's storage is aligned for them.
  const uint16_t* Plane(int p) const { return reinterpret_cast<const uint16_t*>(planes[p].data()); }
  const uint8_t* Bytes(int p) const { return planes[p].data(); }

  std::vector<uint8_t> planes[3];
  PlanarPicture picture;
  YuvFrame* yuv = nullptr;
  VideoFrame* video;
};

std::vector<std::unique_ptr<SourcePicture>> SourcePictures(const Format& format) {
  std::vector<std::unique_ptr<SourcePicture>> pictures;
  for (int i = 0; i < 4; ++i) pictures.push_back(std::make_unique<SourcePicture>(format));
  return pictures;
}

void BM_ConvertFormat(benchmark::State& state, Format format) {
  auto pictures = SourcePictures(format);
  size_t n = 0;
  for (auto _ : state) {
    SourcePicture& source = *pictures[n++ % pictures.size()];
    ReducePicture(source.picture, *source.yuv);
    ConvertPicture(*source.yuv, *source.video);
    benchmark::DoNotOptimize(source.video->averageColor);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
#define VP_FORMAT_BENCHMARK(name, ...)                           \
  BENCHMARK_CAPTURE(BM_ConvertFormat, name, Format{__VA_ARGS__}) \
      ->Unit(benchmark::kMicrosecond)                            \
      ->ComputeStatistics("min", Fastest)
VP_FORMAT_BENCHMARK(yuv422p, 1, 0, 8, false);
VP_FORMAT_BENCHMARK(yuv440p, 0, 1, 8, false);
VP_FORMAT_BENCHMARK(gray, 1, 1, 8, true);
VP_FORMAT_BENCHMARK(yuv420p10, 1, 1, 10, false);
VP_FORMAT_BENCHMARK(yuv422p10, 1, 0, 10, false);
VP_FORMAT_BENCHMARK(yuv444p12, 0, 0, 12, false);

#ifdef VP_BENCH_WITH_LIBYUV
void BM_LibyuvFormat(benchmark::State& state, Format format) {
  auto pictures = SourcePictures(format);
  size_t n = 0;
  for (auto _ : state) {
    SourcePicture& s = *pictures[n++ % pictures.size()];
    const int* stride = s.picture.strides;
    uint8_t* out = s.video->pixels;
    if (format.monochrome) {
      libyuv::I400ToARGB(s.Bytes(0), stride[0], out, kWidth * 4, kWidth, kHeight);
    } else if (format.depth == 8) {
      libyuv::I422ToARGB(s.Bytes(0), stride[0], s.Bytes(1), stride[1], s.Bytes(2), stride[2], out,
                         kWidth * 4, kWidth, kHeight);
    } else if (format.shiftY == 1) {  // libyuv's 16-bit strides count samples
      libyuv::I010ToARGB(s.Plane(0), stride[0] / 2, s.Plane(1), stride[1] / 2, s.Plane(2),
                         stride[2] / 2, out, kWidth * 4, kWidth, kHeight);
    } else {
      libyuv::I210ToARGB(s.Plane(0), stride[0] / 2, s.Plane(1), stride[1] / 2, s.Plane(2),
                         stride[2] / 2, out, kWidth * 4, kWidth, kHeight);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
#define VP_LIBYUV_FORMAT_BENCHMARK(name, ...)                   \
  BENCHMARK_CAPTURE(BM_LibyuvFormat, name, Format{__VA_ARGS__}) \
      ->Unit(benchmark::kMicrosecond)                           \
      ->ComputeStatistics("min", Fastest)
// libyuv has no 4:4:0 and no 12-bit converter.
VP_LIBYUV_FORMAT_BENCHMARK(yuv422p, 1, 0, 8, false);
VP_LIBYUV_FORMAT_BENCHMARK(gray, 1, 1, 8, true);
VP_LIBYUV_FORMAT_BENCHMARK(yuv420p10, 1, 1, 10, false);
VP_LIBYUV_FORMAT_BENCHMARK(yuv422p10, 1, 0, 10, false);
#endif

}  // namespace

int main(int argc, char** argv) {
  RegisterPathBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

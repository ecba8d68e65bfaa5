#include "decode/convert/ConvertPicture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/convert/ConvertRows.h"

#ifdef VP_CONVERT_AVX2
#include <immintrin.h>
#endif

// The picture loop and the choice of path; the row loops of each path are in
// the files of ConvertRows.h.
namespace {

using convert_rows::Sums;

// Rows are cut into spans short enough that 32-bit per-span sums cannot
// overflow (2^16 pixels * 255 < 2^32).
constexpr uint32_t kSpan = 1u << 16;

// Output size from which the 4:2:0 stores bypass the caches.
constexpr uint64_t kStreamBytes = uint64_t{2} << 20;

// Two luma rows sharing one chroma row (`y1` null: one row).
template <bool kHasAlpha>
void ConvertRows420(ConvertPath path, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                    const uint8_t* v, const uint8_t* a0, const uint8_t* a1, uint32_t* out0,
                    uint32_t* out1, uint32_t width, bool stream, Sums& sums) {
#ifdef VP_CONVERT_AVX2
  if (path == ConvertPath::kAvx512) {
    convert_rows::Rows420Avx512<kHasAlpha>(y0, y1, u, v, a0, a1, out0, out1, width, stream, sums);
    return;
  }
  if (path == ConvertPath::kAvx2) {
    convert_rows::Rows420Avx2<kHasAlpha>(y0, y1, u, v, a0, a1, out0, out1, width, stream, sums);
    return;
  }
#endif
  (void)path;
  (void)stream;  // the plain loops store through the caches
  convert_rows::Row420Scalar<kHasAlpha>(y0, u, v, a0, out0, width, sums);
  if (y1 != nullptr) convert_rows::Row420Scalar<kHasAlpha>(y1, u, v, a1, out1, width, sums);
}

template <bool kHasAlpha>
void ConvertRow444(ConvertPath path, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                   const uint8_t* a, uint32_t* out, uint32_t width, Sums& sums) {
#ifdef VP_CONVERT_AVX2
  if (path == ConvertPath::kAvx512) {
    convert_rows::Row444Avx512<kHasAlpha>(y, u, v, a, out, width, sums);
    return;
  }
  if (path == ConvertPath::kAvx2) {
    convert_rows::Row444Avx2<kHasAlpha>(y, u, v, a, out, width, sums);
    return;
  }
#endif
  (void)path;
  convert_rows::Row444Scalar<kHasAlpha>(y, u, v, a, out, width, sums);
}

// A picture larger than the caches is written with non-temporal stores:
// whole lines go to memory without first being read, and the caches keep the
// decoder's data. That needs every row to start on 16 bytes.
bool StreamsOutput(const VideoFrame& video) {
  const uint64_t bytes = 4ull * video.width * video.height;
  return bytes >= kStreamBytes && video.width % 4 == 0 &&
         reinterpret_cast<uintptr_t>(video.pixels) % 16 == 0;
}

// The path VP_CONVERT_PATH names when this CPU has it, else the widest one.
ConvertPath ChooseConvertPath(const char* name) {
  constexpr ConvertPath kPaths[] = {ConvertPath::kAvx512, ConvertPath::kAvx2, ConvertPath::kScalar};
  for (ConvertPath path : kPaths) {
    if (name != nullptr && std::strcmp(name, ConvertPathName(path)) == 0 &&
        ConvertPathAvailable(path)) {
      return path;
    }
  }
  for (ConvertPath path : kPaths) {
    if (ConvertPathAvailable(path)) return path;
  }
  return ConvertPath::kScalar;
}

float Mean(uint64_t sum, uint64_t count) {
  return static_cast<float>(static_cast<long double>(sum) * (1.0L / 255.0L) /
                            static_cast<long double>(count));
}

}  // namespace

const char* ConvertPathName(ConvertPath path) {
  switch (path) {
    case ConvertPath::kScalar:
      return "scalar";
    case ConvertPath::kAvx2:
      return "avx2";
    case ConvertPath::kAvx512:
      return "avx512";
  }
  return "scalar";
}

bool ConvertPathAvailable(ConvertPath path) {
#ifdef VP_CONVERT_AVX2
  // The compiler's CPU check also asks the operating system whether it saves
  // the vector registers of each instruction set.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 =
      avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  if (path == ConvertPath::kAvx512) return avx512;
  if (path == ConvertPath::kAvx2) return avx2;
#endif
  return path == ConvertPath::kScalar;
}

ConvertPath UsableConvertPath(ConvertPath path) {
  while (!ConvertPathAvailable(path)) path = static_cast<ConvertPath>(static_cast<int>(path) - 1);
  return path;
}

ConvertPath ActiveConvertPath() {
  // getenv races only with setenv, which the module never calls.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, by this static's initialiser
  static const ConvertPath active = ChooseConvertPath(std::getenv("VP_CONVERT_PATH"));
  return active;
}

void ConvertPicture(const YuvFrame& yuv, VideoFrame& video) {
  ConvertPictureWith(ActiveConvertPath(), yuv, video);
}

void ConvertPictureWith(ConvertPath path, const YuvFrame& yuv, VideoFrame& video) {
  path = UsableConvertPath(path);
  const uint32_t width = yuv.width;
  const uint32_t height = yuv.height;
  const uint32_t lastChromaRow = yuv.ChromaHeight() - 1;
  const bool alpha = yuv.planeA != nullptr;
  auto* out = reinterpret_cast<uint32_t*>(video.pixels);
  Sums sums;
  const bool stream = StreamsOutput(video);
  // 4:2:0 goes two luma rows (one chroma row) at a time; 4:4:4 one row.
  const uint32_t rowsPerStep = yuv.chromaShift != 0 ? 2 : 1;
  for (uint32_t row = 0; row < height; row += rowsPerStep) {
    uint32_t chromaRow = static_cast<uint32_t>(row >> yuv.chromaShift);
    if (chromaRow > lastChromaRow) chromaRow = lastChromaRow;
    const size_t chromaOffset = size_t{chromaRow} * yuv.strideC;
    const size_t luma0 = size_t{row} * yuv.strideY;
    const size_t luma1 = luma0 + yuv.strideY;
    const size_t alpha0 = size_t{row} * yuv.strideA;
    const size_t alpha1 = alpha0 + yuv.strideA;
    const size_t out0 = size_t{row} * width;
    const size_t out1 = out0 + width;
    const bool pair = rowsPerStep == 2 && row + 1 < height;
    // Rows are cut into spans whose 32-bit per-span sums cannot overflow.
    for (uint32_t x = 0; x < width; x += kSpan) {
      const uint32_t span = width - x < kSpan ? width - x : kSpan;
      const uint8_t* y0 = yuv.planeY + luma0 + x;
      const uint8_t* a0 = alpha ? yuv.planeA + alpha0 + x : nullptr;
      if (yuv.chromaShift != 0) {
        const uint8_t* y1 = pair ? yuv.planeY + luma1 + x : nullptr;
        const uint8_t* a1 = pair && alpha ? yuv.planeA + alpha1 + x : nullptr;
        const uint8_t* u = yuv.planeU + chromaOffset + x / 2;
        const uint8_t* v = yuv.planeV + chromaOffset + x / 2;
        if (alpha) {
          ConvertRows420<true>(path, y0, y1, u, v, a0, a1, out + out0 + x, out + out1 + x, span,
                               stream, sums);
        } else {
          ConvertRows420<false>(path, y0, y1, u, v, a0, a1, out + out0 + x, out + out1 + x, span,
                                stream, sums);
        }
      } else {
        const uint8_t* u = yuv.planeU + chromaOffset + x;
        const uint8_t* v = yuv.planeV + chromaOffset + x;
        if (alpha) {
          ConvertRow444<true>(path, y0, u, v, a0, out + out0 + x, span, sums);
        } else {
          ConvertRow444<false>(path, y0, u, v, a0, out + out0 + x, span, sums);
        }
      }
    }
  }
#ifdef VP_CONVERT_AVX2
  if (stream) _mm_sfence();  // the streamed lines reach memory before the frame is handed on
#endif
  const uint64_t count = uint64_t{width} * height;
  if (count == 0) {
    for (float& c : video.averageColor) c = 0.0f;
    return;
  }
  video.averageColor[0] = Mean(sums.r, count);
  video.averageColor[1] = Mean(sums.g, count);
  video.averageColor[2] = Mean(sums.b, count);
  video.averageColor[3] = Mean(sums.a, count);
}

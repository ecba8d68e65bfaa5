#include "decode/convert/ReducePicture.h"

#pragma GCC optimize("O3")  // full loop vectorisation for the row loops

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define VP_REDUCE_AVX2 1
#endif

namespace {

constexpr uint8_t kNeutralChroma = 128;

// Sample `i` of a row, 16-bit samples read with memcpy: a plane need not be
// 2-byte aligned.
template <bool kWide>
inline __attribute__((always_inline)) uint32_t Sample(const uint8_t* __restrict source, uint32_t i) {
  if (!kWide) return source[i];
  uint16_t sample;
  std::memcpy(&sample, source + 2 * size_t{i}, sizeof(sample));
  return sample;
}

inline __attribute__((always_inline)) uint8_t Rounded(uint32_t value, uint32_t half, uint32_t shift) {
  value = (value + half) >> shift;
  return static_cast<uint8_t>(value > 255 ? 255 : value);
}

// out[x] = the rounded sample x of `source`, for x < width.
template <bool kWide>
inline __attribute__((always_inline)) void ReduceRow(const uint8_t* __restrict source, uint32_t shift, uint8_t* __restrict out,
               uint32_t width) {
  const uint32_t half = shift == 0 ? 0 : 1u << (shift - 1);
  for (uint32_t x = 0; x < width; ++x) out[x] = Rounded(Sample<kWide>(source, x), half, shift);
}

// out[x] = the rounded sample x / 2 of `source`, for x < width: each sample
// covers two columns (an odd width's last one alone).
template <bool kWide>
inline __attribute__((always_inline)) void WidenRow(const uint8_t* __restrict source, uint32_t shift, uint8_t* __restrict out,
              uint32_t width) {
  const uint32_t half = shift == 0 ? 0 : 1u << (shift - 1);
  const uint32_t pairs = width / 2;
  for (uint32_t k = 0; k < pairs; ++k) {
    const uint8_t value = Rounded(Sample<kWide>(source, k), half, shift);
    out[2 * k] = value;
    out[2 * k + 1] = value;
  }
  if (width & 1) out[width - 1] = Rounded(Sample<kWide>(source, pairs), half, shift);
}

struct Rows {
  const uint8_t* source;
  int32_t stride;
  uint32_t repeatX;  // 1: each source sample serves two output columns
  uint32_t repeatY;  // 1: each source row serves two output rows
};

// `rows` output rows of `width` samples from `in`, rounded by `shift` bits;
// inlined into a baseline, an AVX2 and an AVX-512 caller.
inline __attribute__((always_inline)) void ReduceRowsBody(const Rows& in, uint32_t shift,
                                                          bool wide, uint8_t* target,
                                                          uint32_t targetStride, uint32_t width,
                                                          uint32_t rows) {
  for (uint32_t row = 0; row < rows; ++row) {
    const uint8_t* from = in.source + static_cast<ptrdiff_t>(row >> in.repeatY) * in.stride;
    uint8_t* to = target + size_t{row} * targetStride;
    if (!wide && in.repeatX == 0) {
      std::memcpy(to, from, width);  // byte samples are 8-bit: nothing to round
    } else if (in.repeatX == 0) {
      ReduceRow<true>(from, shift, to, width);
    } else if (wide) {
      WidenRow<true>(from, shift, to, width);
    } else {
      WidenRow<false>(from, shift, to, width);
    }
  }
}

void ReduceRowsBaseline(const Rows& in, uint32_t shift, bool wide, uint8_t* target,
                        uint32_t targetStride, uint32_t width, uint32_t rows) {
  ReduceRowsBody(in, shift, wide, target, targetStride, width, rows);
}

#ifdef VP_REDUCE_AVX2
__attribute__((target("avx2"))) void ReduceRowsAvx2(const Rows& in, uint32_t shift, bool wide,
                                                    uint8_t* target, uint32_t targetStride,
                                                    uint32_t width, uint32_t rows) {
  ReduceRowsBody(in, shift, wide, target, targetStride, width, rows);
}

__attribute__((target("avx512f,avx512bw"))) void ReduceRowsAvx512(
    const Rows& in, uint32_t shift, bool wide, uint8_t* target, uint32_t targetStride,
    uint32_t width, uint32_t rows) {
  ReduceRowsBody(in, shift, wide, target, targetStride, width, rows);
}
#endif

// The variant of `path` (one the CPU has); all compute the same bytes.
void ReduceRows(ConvertPath path, const Rows& in, uint32_t shift, bool wide, uint8_t* target,
                uint32_t targetStride, uint32_t width, uint32_t rows) {
#ifdef VP_REDUCE_AVX2
  if (path == ConvertPath::kAvx512) {
    ReduceRowsAvx512(in, shift, wide, target, targetStride, width, rows);
    return;
  }
  if (path == ConvertPath::kAvx2) {
    ReduceRowsAvx2(in, shift, wide, target, targetStride, width, rows);
    return;
  }
#endif
  (void)path;
  ReduceRowsBaseline(in, shift, wide, target, targetStride, width, rows);
}

void FillPlane(uint8_t* target, uint32_t stride, uint32_t width, uint32_t rows, uint8_t value) {
  for (uint32_t row = 0; row < rows; ++row) {
    std::memset(target + size_t{row} * stride, value, width);
  }
}

}  // namespace

bool ReducedGeometry(const PlanarPicture& picture, bool withAlpha, YuvFrame::Geometry* geometry) {
  if (picture.width == 0 || picture.height == 0) return false;
  if (picture.bitDepth < 8 || picture.bitDepth > 12) return false;
  if (!picture.wideSamples && picture.bitDepth != 8) return false;
  if (!picture.monochrome && (picture.chromaShiftX > 1 || picture.chromaShiftY > 1)) return false;
  const bool subsampled =
      picture.monochrome || (picture.chromaShiftX == 1 && picture.chromaShiftY == 1);
  *geometry = YuvFrame::Geometry{picture.width, picture.height, subsampled ? 1 : 0, withAlpha};
  return true;
}

bool IsConvertedDirectly(const PlanarPicture& picture) {
  return !picture.wideSamples && !picture.monochrome &&
         picture.chromaShiftX == picture.chromaShiftY;
}

void ReducePicture(const PlanarPicture& picture, YuvFrame& frame) {
  ReducePictureWith(ActiveConvertPath(), picture, frame);
}

void ReducePictureWith(ConvertPath path, const PlanarPicture& picture, YuvFrame& frame) {
  path = UsableConvertPath(path);
  const uint32_t shift = picture.bitDepth - 8;
  const bool wide = picture.wideSamples;
  ReduceRows(path, Rows{picture.planes[0], picture.strides[0], 0, 0}, shift, wide, frame.planeY,
             frame.strideY, frame.width, frame.height);
  const uint32_t chromaWidth = frame.ChromaWidth();
  const uint32_t chromaRows = frame.ChromaHeight();
  if (picture.monochrome) {
    FillPlane(frame.planeU, frame.strideC, chromaWidth, chromaRows, kNeutralChroma);
    FillPlane(frame.planeV, frame.strideC, chromaWidth, chromaRows, kNeutralChroma);
    return;
  }
  // The frame's chroma is as fine as the picture's or finer (4:2:2 and 4:4:0
  // into 4:4:4): the difference in shift is how often a sample repeats.
  const uint32_t frameShift = static_cast<uint32_t>(frame.chromaShift);
  const uint32_t repeatX = picture.chromaShiftX - frameShift;
  const uint32_t repeatY = picture.chromaShiftY - frameShift;
  ReduceRows(path, Rows{picture.planes[1], picture.strides[1], repeatX, repeatY}, shift, wide,
             frame.planeU, frame.strideC, chromaWidth, chromaRows);
  ReduceRows(path, Rows{picture.planes[2], picture.strides[2], repeatX, repeatY}, shift, wide,
             frame.planeV, frame.strideC, chromaWidth, chromaRows);
}

void ReducePlane(const uint8_t* source, int32_t stride, uint32_t bitDepth, bool wideSamples,
                 uint8_t* target, uint32_t targetStride, uint32_t width, uint32_t rows) {
  ReduceRows(ActiveConvertPath(), Rows{source, stride, 0, 0}, bitDepth - 8, wideSamples, target,
             targetStride, width, rows);
}

// RowKernels: the bodies of the conversion's and the reduction's row loops,
// for the instruction-set files of ConvertRows.h only. Every function here
// has internal linkage, so that each of those files compiles its own copy
// for its own instruction set: a shared copy could be one built for a wider
// set than the caller's CPU has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/convert/ConvertRows.h"

#ifdef VP_CONVERT_AVX2
#include <immintrin.h>
#endif

namespace convert_rows {

// The five constants: 1.164, 2.018, 0.391, 0.813 and 1.596 scaled by 65536.
constexpr int32_t kLuma = 76283;
constexpr int32_t kBlueU = 132251;
constexpr int32_t kGreenU = 25624;
constexpr int32_t kGreenV = 53280;
constexpr int32_t kRedV = 104595;
constexpr int32_t kRound = 32768;

static inline int32_t Clamp255(int32_t value) {
  return value < 0 ? 0 : (value > 255 ? 255 : value);
}

static inline uint32_t Pixel(int32_t y, int32_t blue, int32_t green, int32_t red, uint32_t alpha,
                             uint32_t& sumB, uint32_t& sumG, uint32_t& sumR) {
  uint32_t b = static_cast<uint32_t>(Clamp255((y + blue) >> 16));
  uint32_t g = static_cast<uint32_t>(Clamp255((y + green) >> 16));
  uint32_t r = static_cast<uint32_t>(Clamp255((y + red) >> 16));
  sumB += b;
  sumG += g;
  sumR += r;
  return b | (g << 8) | (r << 16) | (alpha << 24);
}

// One luma row of a 4:2:0 picture: pixels 2k and 2k + 1 share chroma k.
template <bool kHasAlpha>
static inline void Row420(const uint8_t* __restrict y, const uint8_t* __restrict u,
                          const uint8_t* __restrict v, const uint8_t* __restrict a,
                          uint32_t* __restrict out, uint32_t width, Sums& sums) {
  uint32_t sumB = 0, sumG = 0, sumR = 0, sumA = 0;
  const uint32_t pairs = width / 2;
  for (uint32_t k = 0; k < pairs; ++k) {
    const int32_t cu = u[k] - 128;
    const int32_t cv = v[k] - 128;
    const int32_t blue = kBlueU * cu + kRound;
    const int32_t green = -kGreenU * cu - kGreenV * cv + kRound;
    const int32_t red = kRedV * cv + kRound;
    const uint32_t a0 = kHasAlpha ? a[2 * k] : 255u;
    const uint32_t a1 = kHasAlpha ? a[2 * k + 1] : 255u;
    sumA += a0 + a1;
    out[2 * k] = Pixel((y[2 * k] - 16) * kLuma, blue, green, red, a0, sumB, sumG, sumR);
    out[2 * k + 1] = Pixel((y[2 * k + 1] - 16) * kLuma, blue, green, red, a1, sumB, sumG, sumR);
  }
  if (width & 1) {
    // The last column of an odd width has a chroma sample of its own.
    const uint32_t x = width - 1;
    const int32_t cu = u[pairs] - 128;
    const int32_t cv = v[pairs] - 128;
    const uint32_t alpha = kHasAlpha ? a[x] : 255u;
    sumA += alpha;
    out[x] = Pixel((y[x] - 16) * kLuma, kBlueU * cu + kRound, -kGreenU * cu - kGreenV * cv + kRound,
                   kRedV * cv + kRound, alpha, sumB, sumG, sumR);
  }
  sums.b += sumB;
  sums.g += sumG;
  sums.r += sumR;
  sums.a += sumA;
}

// One row of a 4:4:4 picture; inlined into a baseline, an AVX2 and an
// AVX-512 caller, which the compiler vectorises for their instruction sets.
template <bool kHasAlpha>
static inline __attribute__((always_inline)) void Row444(
    const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
    const uint8_t* __restrict a, uint32_t* __restrict out, uint32_t width, Sums& sums) {
  uint32_t sumB = 0, sumG = 0, sumR = 0, sumA = 0;
  for (uint32_t x = 0; x < width; ++x) {
    const int32_t cu = u[x] - 128;
    const int32_t cv = v[x] - 128;
    const uint32_t alpha = kHasAlpha ? a[x] : 255u;
    sumA += alpha;
    out[x] = Pixel((y[x] - 16) * kLuma, kBlueU * cu + kRound, -kGreenU * cu - kGreenV * cv + kRound,
                   kRedV * cv + kRound, alpha, sumB, sumG, sumR);
  }
  sums.b += sumB;
  sums.g += sumG;
  sums.r += sumR;
  sums.a += sumA;
}

// Sample `i` of a row, 16-bit samples read with memcpy: a plane need not be
// 2-byte aligned.
template <bool kWide>
static inline __attribute__((always_inline)) uint32_t Sample(const uint8_t* __restrict source,
                                                             uint32_t i) {
  if (!kWide) return source[i];
  uint16_t sample;
  std::memcpy(&sample, source + 2 * size_t{i}, sizeof(sample));
  return sample;
}

static inline __attribute__((always_inline)) uint8_t Rounded(uint32_t value, uint32_t half,
                                                             uint32_t shift) {
  value = (value + half) >> shift;
  return static_cast<uint8_t>(value > 255 ? 255 : value);
}

// out[x] = the rounded sample x of `source`, for x < width.
template <bool kWide>
static inline __attribute__((always_inline)) void ReduceRow(const uint8_t* __restrict source,
                                                            uint32_t shift, uint8_t* __restrict out,
                                                            uint32_t width) {
  const uint32_t half = shift == 0 ? 0 : 1u << (shift - 1);
  for (uint32_t x = 0; x < width; ++x) out[x] = Rounded(Sample<kWide>(source, x), half, shift);
}

// out[x] = the rounded sample x / 2 of `source`, for x < width: each sample
// covers two columns (an odd width's last one alone).
template <bool kWide>
static inline __attribute__((always_inline)) void WidenRow(const uint8_t* __restrict source,
                                                           uint32_t shift, uint8_t* __restrict out,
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

// `rows` output rows of `width` samples from `in`, rounded by `shift` bits;
// inlined into a baseline, an AVX2 and an AVX-512 caller.
static inline __attribute__((always_inline)) void ReduceRowsBody(const Rows& in, uint32_t shift,
                                                                 bool wide, uint8_t* target,
                                                                 uint32_t targetStride,
                                                                 uint32_t width, uint32_t rows) {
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

#ifdef VP_CONVERT_AVX2
// A 32-bit lane holding two 16-bit multipliers for _mm256_madd_epi16.
static constexpr int32_t MaddPair(int32_t low, int32_t high) {
  return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                              (static_cast<uint32_t>(low) & 0xFFFFu));
}

// The channel terms' biases and how far ahead the vector paths prefetch.
constexpr int32_t kBlueBias = kRound - 16 * kLuma - 128 * kBlueU;
constexpr int32_t kGreenBias = kRound - 16 * kLuma + 128 * kGreenU + 128 * kGreenV;
constexpr int32_t kRedBias = kRound - 16 * kLuma - 128 * kRedV;
constexpr uint32_t kPrefetchAhead = 2048;  // bytes of a luma row

// Prefetches a row pair's planes `ahead` bytes into the luma rows (half that
// into the chroma rows); a null row (the second of an odd last row, or no
// alpha) is left out. Prefetching never faults, so addresses past the planes
// are harmless; they are computed as integers, not as pointers beyond them.
static inline void PrefetchRowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                   const uint8_t* v, const uint8_t* a0, const uint8_t* a1,
                                   uint32_t ahead) {
  auto prefetch = [](const uint8_t* plane, uint32_t offset) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(plane) + offset),
                 _MM_HINT_T0);
  };
  prefetch(y0, ahead);
  if (y1 != nullptr) prefetch(y1, ahead);
  if (a0 != nullptr) {
    prefetch(a0, ahead);
    if (y1 != nullptr) prefetch(a1, ahead);
  }
  prefetch(u, ahead / 2);
  prefetch(v, ahead / 2);
}

// The last column of an odd width in both rows, behind the vector blocks.
template <bool kHasAlpha>
static inline void OddColumn420(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                const uint8_t* v, const uint8_t* a0, const uint8_t* a1,
                                uint32_t* out0, uint32_t* out1, uint32_t end, Sums& sums) {
  Row420<kHasAlpha>(y0 + end, u + end / 2, v + end / 2, kHasAlpha ? a0 + end : nullptr, out0 + end,
                    1, sums);
  if (y1 != nullptr) {
    Row420<kHasAlpha>(y1 + end, u + end / 2, v + end / 2, kHasAlpha ? a1 + end : nullptr,
                      out1 + end, 1, sums);
  }
}
#endif

}  // namespace convert_rows

#include "ConvertPicture.h"

#pragma GCC optimize("O3")  // full loop vectorisation for the row loops

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VP_CONVERT_AVX2 1
#endif

// The row loops are plain integer code that the compiler vectorises; the
// 4:2:0 path also has an AVX2 version written with intrinsics. Which one runs
// is decided at run time from the CPU (not with ifunc-based function clones,
// whose resolvers run before the sanitizer runtimes are ready). Every variant
// computes the same integers.
namespace {

// The five constants: 1.164, 2.018, 0.391, 0.813 and 1.596 scaled by 65536.
constexpr int32_t kLuma = 76283;
constexpr int32_t kBlueU = 132251;
constexpr int32_t kGreenU = 25624;
constexpr int32_t kGreenV = 53280;
constexpr int32_t kRedV = 104595;
constexpr int32_t kRound = 32768;

// Per-channel sums of the whole picture, 64-bit so that no picture size can
// wrap them.
struct Sums {
  uint64_t b = 0, g = 0, r = 0, a = 0;
};

inline int32_t Clamp255(int32_t value) {
  return value < 0 ? 0 : (value > 255 ? 255 : value);
}

inline uint32_t Pixel(int32_t y, int32_t blue, int32_t green, int32_t red, uint32_t alpha,
                      uint32_t& sumB, uint32_t& sumG, uint32_t& sumR) {
  uint32_t b = static_cast<uint32_t>(Clamp255((y + blue) >> 16));
  uint32_t g = static_cast<uint32_t>(Clamp255((y + green) >> 16));
  uint32_t r = static_cast<uint32_t>(Clamp255((y + red) >> 16));
  sumB += b;
  sumG += g;
  sumR += r;
  return b | (g << 8) | (r << 16) | (alpha << 24);
}

// Rows are cut into spans short enough that 32-bit per-span sums cannot
// overflow (2^16 pixels * 255 < 2^32).
constexpr uint32_t kSpan = 1u << 16;

// One luma row of a 4:2:0 picture: pixels 2k and 2k + 1 share chroma k.
template <bool kHasAlpha>
void Row420(const uint8_t* __restrict y, const uint8_t* __restrict u,
            const uint8_t* __restrict v, const uint8_t* __restrict a, uint32_t* __restrict out,
            uint32_t width, Sums& sums) {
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

#ifdef VP_CONVERT_AVX2
// The same integers as Row420, sixteen pixels (eight chroma pairs) per step:
// the sums are formed in 32-bit lanes with the offsets of Y, Cb and Cr folded
// into one constant per channel, then packed with saturation (the clamp to
// 0..255) and interleaved to B, G, R, A. The rest of the row goes through
// Row420.
template <bool kHasAlpha>
__attribute__((target("avx2"))) void Row420Avx2(const uint8_t* __restrict y,
                                                const uint8_t* __restrict u,
                                                const uint8_t* __restrict v,
                                                const uint8_t* __restrict a,
                                                uint32_t* __restrict out, uint32_t width,
                                                Sums& sums) {
  // (Y - 16) * kLuma + (Cb - 128) * kBlueU + kRound = Y * kLuma + Cb * kBlueU + blueBias.
  constexpr int32_t kBlueBias = kRound - 16 * kLuma - 128 * kBlueU;
  constexpr int32_t kGreenBias = kRound - 16 * kLuma + 128 * kGreenU + 128 * kGreenV;
  constexpr int32_t kRedBias = kRound - 16 * kLuma - 128 * kRedV;
  const __m256i luma = _mm256_set1_epi32(kLuma);
  const __m256i blueU = _mm256_set1_epi32(kBlueU);
  const __m256i greenU = _mm256_set1_epi32(-kGreenU);
  const __m256i greenV = _mm256_set1_epi32(-kGreenV);
  const __m256i redV = _mm256_set1_epi32(kRedV);
  const __m256i blueBias = _mm256_set1_epi32(kBlueBias);
  const __m256i greenBias = _mm256_set1_epi32(kGreenBias);
  const __m256i redBias = _mm256_set1_epi32(kRedBias);
  const __m256i lowPairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i highPairs = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  // Bytes 0..7 and 8..15 of each 128-bit lane interleaved.
  const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                              0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m256i zero = _mm256_setzero_si256();
  __m256i sumBG = zero, sumRA = zero;  // 64-bit lanes: B, G, B, G and R, A, R, A

  const uint32_t blocks = width / 16;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t x = i * 16;
    const __m256i cu = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)));
    const __m256i cv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)));
    const __m256i blue = _mm256_add_epi32(_mm256_mullo_epi32(cu, blueU), blueBias);
    const __m256i green = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(cu, greenU), _mm256_mullo_epi32(cv, greenV)), greenBias);
    const __m256i red = _mm256_add_epi32(_mm256_mullo_epi32(cv, redV), redBias);
    const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m256i y0 = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(y16), luma);
    const __m256i y1 = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(y16, 8)), luma);
    auto channel = [&](__m256i chroma) __attribute__((target("avx2"))) {
      __m256i low = _mm256_add_epi32(y0, _mm256_permutevar8x32_epi32(chroma, lowPairs));
      __m256i high = _mm256_add_epi32(y1, _mm256_permutevar8x32_epi32(chroma, highPairs));
      // 16-bit lanes in the order 0-3, 8-11 | 4-7, 12-15.
      return _mm256_packs_epi32(_mm256_srai_epi32(low, 16), _mm256_srai_epi32(high, 16));
    };
    __m256i alpha;
    if (kHasAlpha) {
      const __m128i a16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
      alpha = _mm256_packs_epi32(_mm256_cvtepu8_epi32(a16), _mm256_cvtepu8_epi32(_mm_srli_si128(a16, 8)));
    } else {
      alpha = _mm256_set1_epi16(255);
    }
    const __m256i bg = _mm256_packus_epi16(channel(blue), channel(green));
    const __m256i ra = _mm256_packus_epi16(channel(red), alpha);
    sumBG = _mm256_add_epi64(sumBG, _mm256_sad_epu8(bg, zero));
    sumRA = _mm256_add_epi64(sumRA, _mm256_sad_epu8(ra, zero));
    const __m256i bgPairs = _mm256_shuffle_epi8(bg, interleave);
    const __m256i raPairs = _mm256_shuffle_epi8(ra, interleave);
    // Lane order 0-3 | 4-7, then 8-11 | 12-15: the pixels in sequence.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_unpacklo_epi16(bgPairs, raPairs));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_unpackhi_epi16(bgPairs, raPairs));
  }
  alignas(32) uint64_t bgLanes[4], raLanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(bgLanes), sumBG);
  _mm256_store_si256(reinterpret_cast<__m256i*>(raLanes), sumRA);
  sums.b += bgLanes[0] + bgLanes[2];
  sums.g += bgLanes[1] + bgLanes[3];
  sums.r += raLanes[0] + raLanes[2];
  sums.a += raLanes[1] + raLanes[3];
  const uint32_t done = blocks * 16;
  if (done < width) {
    Row420<kHasAlpha>(y + done, u + done / 2, v + done / 2, kHasAlpha ? a + done : nullptr,
                      out + done, width - done, sums);
  }
}

bool HasAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

template <bool kHasAlpha>
void ConvertRow420(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                   uint32_t* out, uint32_t width, Sums& sums) {
#ifdef VP_CONVERT_AVX2
  if (HasAvx2()) {
    Row420Avx2<kHasAlpha>(y, u, v, a, out, width, sums);
    return;
  }
#endif
  Row420<kHasAlpha>(y, u, v, a, out, width, sums);
}

// One row of a 4:4:4 picture; inlined into a baseline and an AVX2 caller.
template <bool kHasAlpha>
inline __attribute__((always_inline)) void Row444(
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

template <bool kHasAlpha>
void Row444Baseline(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                    uint32_t* out, uint32_t width, Sums& sums) {
  Row444<kHasAlpha>(y, u, v, a, out, width, sums);
}

#ifdef VP_CONVERT_AVX2
template <bool kHasAlpha>
__attribute__((target("avx2"))) void Row444Avx2(const uint8_t* y, const uint8_t* u,
                                                const uint8_t* v, const uint8_t* a,
                                                uint32_t* out, uint32_t width, Sums& sums) {
  Row444<kHasAlpha>(y, u, v, a, out, width, sums);
}
#endif

template <bool kHasAlpha>
void ConvertRow444(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                   uint32_t* out, uint32_t width, Sums& sums) {
#ifdef VP_CONVERT_AVX2
  if (HasAvx2()) {
    Row444Avx2<kHasAlpha>(y, u, v, a, out, width, sums);
    return;
  }
#endif
  Row444Baseline<kHasAlpha>(y, u, v, a, out, width, sums);
}

float Mean(uint64_t sum, uint64_t count) {
  return static_cast<float>(static_cast<long double>(sum) * (1.0L / 255.0L) /
                            static_cast<long double>(count));
}

}  // namespace

void ConvertPicture(const YuvFrame& yuv, VideoFrame& video) {
  const uint32_t width = yuv.width;
  const uint32_t height = yuv.height;
  const size_t chromaWidth = yuv.ChromaWidth();
  const uint32_t lastChromaRow = yuv.ChromaHeight() - 1;
  auto* out = reinterpret_cast<uint32_t*>(video.pixels);
  Sums sums;
  for (uint32_t row = 0; row < height; ++row) {
    const size_t lumaOffset = size_t{row} * width;
    uint32_t chromaRow = static_cast<uint32_t>(row >> yuv.chromaShift);
    if (chromaRow > lastChromaRow) chromaRow = lastChromaRow;
    const size_t chromaOffset = chromaRow * chromaWidth;
    for (uint32_t x = 0; x < width; x += kSpan) {
      const uint32_t span = width - x < kSpan ? width - x : kSpan;
      const uint8_t* alpha = yuv.planeA != nullptr ? yuv.planeA + lumaOffset + x : nullptr;
      const uint8_t* y = yuv.planeY + lumaOffset + x;
      uint32_t* pixels = out + lumaOffset + x;
      if (yuv.chromaShift != 0) {
        const uint8_t* u = yuv.planeU + chromaOffset + x / 2;
        const uint8_t* v = yuv.planeV + chromaOffset + x / 2;
        if (alpha != nullptr) {
          ConvertRow420<true>(y, u, v, alpha, pixels, span, sums);
        } else {
          ConvertRow420<false>(y, u, v, alpha, pixels, span, sums);
        }
      } else {
        const uint8_t* u = yuv.planeU + chromaOffset + x;
        const uint8_t* v = yuv.planeV + chromaOffset + x;
        if (alpha != nullptr) {
          ConvertRow444<true>(y, u, v, alpha, pixels, span, sums);
        } else {
          ConvertRow444<false>(y, u, v, alpha, pixels, span, sums);
        }
      }
    }
  }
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

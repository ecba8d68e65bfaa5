#include "decode/convert/ConvertPicture.h"

#pragma GCC optimize("O3")  // full loop vectorisation for the row loops

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VP_CONVERT_AVX2 1
#define VP_AVX512 __attribute__((target("avx512f,avx512bw")))
#endif

// The row loops are plain integer code that the compiler vectorises; the
// 4:2:0 path also has AVX2 and AVX-512 versions written with intrinsics, in
// functions compiled for those instruction sets alone, so the rest stays
// baseline code. Which one runs is decided at run time from the CPU (not with
// ifunc-based function clones, whose resolvers run before the sanitizer
// runtimes are ready). Every variant computes the same integers.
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

// Output size from which the 4:2:0 stores bypass the caches.
constexpr uint64_t kStreamBytes = uint64_t{2} << 20;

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
// A 32-bit lane holding two 16-bit multipliers for _mm256_madd_epi16.
constexpr int32_t MaddPair(int32_t low, int32_t high) {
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
inline void PrefetchRowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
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

// The same integers as Row420 for two luma rows that share a chroma row
// (`y1` null: one row), sixteen pixels per row and step, in 16-bit lanes.
//
// Per channel the 16.16 sum Y * kLuma + T(Cb, Cr) (T holding the chroma
// products, the offsets of Y, Cb and Cr and the rounding) is split exactly
// into 16-bit halves: Y * kLuma = yHigh * 65536 + yLow and T = tHigh * 65536 +
// tLow, so the result is yHigh + tHigh + carry, the carry being
// yLow + tLow >= 65536, i.e. yLow > 65535 - tLow. That unsigned comparison is
// done as a signed one on both sides with the top bit flipped: yLow ^ 0x8000
// against (65535 - tLow) ^ 0x8000 = 0x7FFF - tLow (mod 65536); the mask it
// gives is -1 where there is a carry. kLuma = 65536 + 10747 gives
// yHigh = Y + mulhi(Y, 10747), yLow = mullo(Y, 10747).
//
// T is computed once per chroma sample in 32 bits and serves both rows. With
// Cb and Cr interleaved as the 16-bit halves of one 32-bit lane (Cb + Cr *
// 65536), each product is a 16-bit multiply-add plus a shift or a mask:
// 132251 Cb = (Cb << 17) + 1179 Cb, -25624 Cb - 53280 Cr = (-25624 Cb + 12256
// Cr) - (Cr << 16), 104595 Cr = 2 (Cr << 16) - 26477 Cr. (32-bit multiplies
// are slow on some processors.) Packing with unsigned saturation is the clamp
// to 0..255.
//
// Columns 0 to `end` - 1 (`end` even, at least 16) go in blocks of sixteen; a
// last partial block is done as a whole block ending at `end`, whose pixels
// already written are rewritten with the same values and left out of the
// sums. Every 64 columns the input rows are prefetched 2 KiB of luma ahead
// (1 KiB of chroma): far enough to hide a memory access when the picture is
// new, as in the player (256 bytes ahead was enough only when the planes were
// still in the cache). With kStream the whole blocks (64 bytes of output each, on a line
// when the rows are) go out as non-temporal stores; the rewritten partial
// block goes through the caches.
template <bool kHasAlpha, bool kStream>
__attribute__((target("avx2"))) void Blocks420Avx2(const uint8_t* y0, const uint8_t* y1,
                                                   const uint8_t* u, const uint8_t* v,
                                                   const uint8_t* a0, const uint8_t* a1,
                                                   uint32_t* out0, uint32_t* out1, uint32_t end,
                                                   Sums& sums) {
  const __m256i blueBias = _mm256_set1_epi32(kBlueBias);
  const __m256i greenBias = _mm256_set1_epi32(kGreenBias);
  const __m256i redBias = _mm256_set1_epi32(kRedBias);
  const __m256i blueMadd = _mm256_set1_epi32(MaddPair(kBlueU - 131072, 0));
  const __m256i greenMadd = _mm256_set1_epi32(MaddPair(-kGreenU, 65536 - kGreenV));
  const __m256i redMadd = _mm256_set1_epi32(MaddPair(0, kRedV - 131072));
  const __m256i crMask = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
  const __m256i lowFlip = _mm256_set1_epi32(0x7FFF);
  const __m256i signFlip = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i lumaLow = _mm256_set1_epi16(kLuma - 65536);
  // Low and high halves of the four 32-bit chroma terms of each 128-bit lane,
  // each repeated for the two pixels that share it.
  const __m256i lowHalves = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,
                                             0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
  const __m256i highHalves = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14,
                                              15, 2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15,
                                              14, 15);
  // Bytes 0..7 and 8..15 of each 128-bit lane interleaved.
  const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                              0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  // The pixel of each byte of two packed channels.
  const __m256i pixelOfByte = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                               9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 11, 12, 13,
                                               14, 15);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i opaque = _mm256_set1_epi16(255);
  __m256i sumBG = zero, sumRA = zero;  // 64-bit lanes: B, G, B, G and R, A, R, A

  struct Halves {
    __m256i low, high;  // luma: yLow ^ 0x8000, yHigh; chroma: 0x7FFF - tLow, tHigh
  };
  auto split = [&](__m256i term) __attribute__((target("avx2"))) {
    return Halves{_mm256_shuffle_epi8(_mm256_sub_epi32(lowFlip, term), lowHalves),
                  _mm256_shuffle_epi8(term, highHalves)};
  };
  auto channel = [&](const Halves& yTerm, const Halves& chroma) __attribute__((target("avx2"))) {
    const __m256i carry = _mm256_cmpgt_epi16(yTerm.low, chroma.low);
    return _mm256_sub_epi16(_mm256_add_epi16(yTerm.high, chroma.high), carry);
  };
  // Sixteen pixels of one row; those before `counted` stay out of the sums.
  auto row = [&](const uint8_t* y, const uint8_t* a, uint32_t* out, const Halves& blue,
                 const Halves& green, const Halves& red,
                 uint32_t counted) __attribute__((target("avx2"))) {
    const __m256i luma = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    const Halves yTerm{_mm256_xor_si256(_mm256_mullo_epi16(luma, lumaLow), signFlip),
                       _mm256_add_epi16(luma, _mm256_mulhi_epu16(luma, lumaLow))};
    const __m256i alpha =
        kHasAlpha ? _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)))
                  : opaque;
    const __m256i bg = _mm256_packus_epi16(channel(yTerm, blue), channel(yTerm, green));
    const __m256i ra = _mm256_packus_epi16(channel(yTerm, red), alpha);
    if (counted == 0) {
      sumBG = _mm256_add_epi64(sumBG, _mm256_sad_epu8(bg, zero));
      sumRA = _mm256_add_epi64(sumRA, _mm256_sad_epu8(ra, zero));
    } else {
      const __m256i skipped =
          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(counted)), pixelOfByte);
      sumBG = _mm256_add_epi64(sumBG, _mm256_sad_epu8(_mm256_andnot_si256(skipped, bg), zero));
      sumRA = _mm256_add_epi64(sumRA, _mm256_sad_epu8(_mm256_andnot_si256(skipped, ra), zero));
    }
    const __m256i bgPairs = _mm256_shuffle_epi8(bg, interleave);
    const __m256i raPairs = _mm256_shuffle_epi8(ra, interleave);
    // Pixels 0-3 | 8-11 and 4-7 | 12-15, stored by 128-bit halves: cheaper
    // than two cross-lane permutes, which are slow on some processors.
    const __m256i low = _mm256_unpacklo_epi16(bgPairs, raPairs);
    const __m256i high = _mm256_unpackhi_epi16(bgPairs, raPairs);
    auto* quads = reinterpret_cast<__m128i*>(out);
    if (kStream && counted == 0) {
      _mm_stream_si128(quads, _mm256_castsi256_si128(low));
      _mm_stream_si128(quads + 1, _mm256_castsi256_si128(high));
      _mm_stream_si128(quads + 2, _mm256_extracti128_si256(low, 1));
      _mm_stream_si128(quads + 3, _mm256_extracti128_si256(high, 1));
      return;
    }
    _mm_storeu_si128(quads, _mm256_castsi256_si128(low));
    _mm_storeu_si128(quads + 1, _mm256_castsi256_si128(high));
    _mm_storeu_si128(quads + 2, _mm256_extracti128_si256(low, 1));
    _mm_storeu_si128(quads + 3, _mm256_extracti128_si256(high, 1));
  };
  // Sixteen pixels of both rows from pixel `x` (even).
  auto block = [&](uint32_t x, uint32_t counted) __attribute__((target("avx2"))) {
    const __m256i uv = _mm256_cvtepu8_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)),
                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2))));
    const __m256i crHigh = _mm256_and_si256(uv, crMask);  // Cr << 16
    const __m256i blueT = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_slli_epi32(uv, 17), _mm256_madd_epi16(uv, blueMadd)), blueBias);
    const __m256i greenT =
        _mm256_add_epi32(_mm256_sub_epi32(_mm256_madd_epi16(uv, greenMadd), crHigh), greenBias);
    const __m256i redT = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_add_epi32(crHigh, crHigh), _mm256_madd_epi16(uv, redMadd)),
        redBias);
    const Halves blue = split(blueT), green = split(greenT), red = split(redT);
    row(y0 + x, kHasAlpha ? a0 + x : nullptr, out0 + x, blue, green, red, counted);
    if (y1 != nullptr) row(y1 + x, kHasAlpha ? a1 + x : nullptr, out1 + x, blue, green, red, counted);
  };

  uint32_t x = 0;
  for (; x + 64 <= end; x += 64) {
    PrefetchRowPair(y0, y1, u, v, kHasAlpha ? a0 : nullptr, a1, x + kPrefetchAhead);
    for (uint32_t k = 0; k < 64; k += 16) block(x + k, 0);
  }
  for (; x + 16 <= end; x += 16) block(x, 0);
  if (x < end) block(end - 16, x - (end - 16));

  alignas(32) uint64_t bgLanes[4], raLanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(bgLanes), sumBG);
  _mm256_store_si256(reinterpret_cast<__m256i*>(raLanes), sumRA);
  sums.b += bgLanes[0] + bgLanes[2];
  sums.g += bgLanes[1] + bgLanes[3];
  sums.r += raLanes[0] + raLanes[2];
  sums.a += raLanes[1] + raLanes[3];
}

// The last column of an odd width in both rows, behind the vector blocks.
template <bool kHasAlpha>
void OddColumn420(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                  const uint8_t* a0, const uint8_t* a1, uint32_t* out0, uint32_t* out1,
                  uint32_t end, Sums& sums) {
  Row420<kHasAlpha>(y0 + end, u + end / 2, v + end / 2, kHasAlpha ? a0 + end : nullptr, out0 + end,
                    1, sums);
  if (y1 != nullptr) {
    Row420<kHasAlpha>(y1 + end, u + end / 2, v + end / 2, kHasAlpha ? a1 + end : nullptr,
                      out1 + end, 1, sums);
  }
}

template <bool kHasAlpha>
void Rows420Avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                 const uint8_t* a0, const uint8_t* a1, uint32_t* out0, uint32_t* out1,
                 uint32_t width, bool stream, Sums& sums) {
  const uint32_t end = width & ~1u;  // an odd last column has a chroma sample of its own
  if (end < 16) {
    Row420<kHasAlpha>(y0, u, v, a0, out0, width, sums);
    if (y1 != nullptr) Row420<kHasAlpha>(y1, u, v, a1, out1, width, sums);
    return;
  }
  if (stream) {
    Blocks420Avx2<kHasAlpha, true>(y0, y1, u, v, a0, a1, out0, out1, end, sums);
  } else {
    Blocks420Avx2<kHasAlpha, false>(y0, y1, u, v, a0, a1, out0, out1, end, sums);
  }
  if (end != width) OddColumn420<kHasAlpha>(y0, y1, u, v, a0, a1, out0, out1, end, sums);
}

// _mm512_broadcast_i32x4 and _mm512_slli_epi32, written so that GCC 12 gives
// no false uninitialised-value warning about its own headers.
VP_AVX512 inline __m512i EveryLane(__m128i lane) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, lane);
}
VP_AVX512 inline __m512i ShiftLeft17(__m512i value) {
  return _mm512_mask_slli_epi32(value, 0xFFFF, value, 17);
}

// Blocks420Avx2 on 512-bit vectors: thirty-two pixels per row and step
// (`end` even, at least 32), the same integers. The carries come out of the
// comparisons as mask registers, and each pair of output vectors is put into
// pixel order by one two-source permute, so that every store is a whole
// 64-byte line. With kStream the output rows start on 64 bytes.
template <bool kHasAlpha, bool kStream>
VP_AVX512 void Blocks420Avx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                               const uint8_t* v, const uint8_t* a0, const uint8_t* a1,
                               uint32_t* out0, uint32_t* out1, uint32_t end, Sums& sums) {
  const __m512i blueBias = _mm512_set1_epi32(kBlueBias);
  const __m512i greenBias = _mm512_set1_epi32(kGreenBias);
  const __m512i redBias = _mm512_set1_epi32(kRedBias);
  const __m512i blueMadd = _mm512_set1_epi32(MaddPair(kBlueU - 131072, 0));
  const __m512i greenMadd = _mm512_set1_epi32(MaddPair(-kGreenU, 65536 - kGreenV));
  const __m512i redMadd = _mm512_set1_epi32(MaddPair(0, kRedV - 131072));
  const __m512i crMask = _mm512_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
  const __m512i lowFlip = _mm512_set1_epi32(0x7FFF);
  const __m512i signFlip = _mm512_set1_epi16(static_cast<short>(0x8000));
  const __m512i lumaLow = _mm512_set1_epi16(kLuma - 65536);
  const __m512i one = _mm512_set1_epi16(1);
  // The byte shuffles of Blocks420Avx2, in each 128-bit lane.
  const __m512i lowHalves = EveryLane(
      _mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
  const __m512i highHalves = EveryLane(
      _mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15));
  const __m512i interleave = EveryLane(
      _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
  // The pixel of each byte of two packed channels: 8j..8j + 7 twice in lane j.
  const __m512i pixelOfByte = _mm512_add_epi8(
      EveryLane(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7)),
      _mm512_setr_epi32(0, 0, 0, 0, 0x08080808, 0x08080808, 0x08080808, 0x08080808, 0x10101010,
                        0x10101010, 0x10101010, 0x10101010, 0x18181818, 0x18181818, 0x18181818,
                        0x18181818));
  // Lane j of the unpacked vectors holds pixels 8j..8j + 3 (low) and
  // 8j + 4..8j + 7 (high); these pick pixels 0-15 and 16-31 out of them.
  const __m512i firstPixels = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i lastPixels = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i opaque = _mm512_set1_epi16(255);
  __m512i sumBG = zero, sumRA = zero;  // 64-bit lanes: B, G, ... and R, A, ...

  struct Halves {
    __m512i low, high;  // luma: yLow ^ 0x8000, yHigh; chroma: 0x7FFF - tLow, tHigh
  };
  auto split = [&](__m512i term) VP_AVX512 {
    return Halves{_mm512_shuffle_epi8(_mm512_sub_epi32(lowFlip, term), lowHalves),
                  _mm512_shuffle_epi8(term, highHalves)};
  };
  auto channel = [&](const Halves& yTerm, const Halves& chroma) VP_AVX512 {
    const __mmask32 carry = _mm512_cmpgt_epi16_mask(yTerm.low, chroma.low);
    const __m512i sum = _mm512_add_epi16(yTerm.high, chroma.high);
    return _mm512_mask_add_epi16(sum, carry, sum, one);
  };
  // Thirty-two pixels of one row; those before `counted` stay out of the sums.
  auto row = [&](const uint8_t* y, const uint8_t* a, uint32_t* out, const Halves& blue,
                 const Halves& green, const Halves& red, uint32_t counted) VP_AVX512 {
    const __m512i luma =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)));
    const Halves yTerm{_mm512_xor_si512(_mm512_mullo_epi16(luma, lumaLow), signFlip),
                       _mm512_add_epi16(luma, _mm512_mulhi_epu16(luma, lumaLow))};
    const __m512i alpha =
        kHasAlpha ? _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)))
                  : opaque;
    const __m512i bg = _mm512_packus_epi16(channel(yTerm, blue), channel(yTerm, green));
    const __m512i ra = _mm512_packus_epi16(channel(yTerm, red), alpha);
    if (counted == 0) {
      sumBG = _mm512_add_epi64(sumBG, _mm512_sad_epu8(bg, zero));
      sumRA = _mm512_add_epi64(sumRA, _mm512_sad_epu8(ra, zero));
    } else {
      const __mmask64 kept =
          _mm512_cmpge_epu8_mask(pixelOfByte, _mm512_set1_epi8(static_cast<char>(counted)));
      sumBG = _mm512_add_epi64(sumBG, _mm512_sad_epu8(_mm512_maskz_mov_epi8(kept, bg), zero));
      sumRA = _mm512_add_epi64(sumRA, _mm512_sad_epu8(_mm512_maskz_mov_epi8(kept, ra), zero));
    }
    const __m512i bgPairs = _mm512_shuffle_epi8(bg, interleave);
    const __m512i raPairs = _mm512_shuffle_epi8(ra, interleave);
    const __m512i low = _mm512_unpacklo_epi16(bgPairs, raPairs);
    const __m512i high = _mm512_unpackhi_epi16(bgPairs, raPairs);
    const __m512i first = _mm512_permutex2var_epi64(low, firstPixels, high);
    const __m512i last = _mm512_permutex2var_epi64(low, lastPixels, high);
    auto* lines = reinterpret_cast<__m512i*>(out);
    if (kStream && counted == 0) {
      _mm512_stream_si512(lines, first);
      _mm512_stream_si512(lines + 1, last);
      return;
    }
    _mm512_storeu_si512(lines, first);
    _mm512_storeu_si512(lines + 1, last);
  };
  // Thirty-two pixels of both rows from pixel `x` (even).
  auto block = [&](uint32_t x, uint32_t counted) VP_AVX512 {
    const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
    const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
    const __m512i uv = _mm512_cvtepu8_epi16(_mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_unpacklo_epi8(cb, cr)), _mm_unpackhi_epi8(cb, cr), 1));
    const __m512i crHigh = _mm512_and_si512(uv, crMask);  // Cr << 16
    const __m512i blueT = _mm512_add_epi32(
        _mm512_add_epi32(ShiftLeft17(uv), _mm512_madd_epi16(uv, blueMadd)), blueBias);
    const __m512i greenT =
        _mm512_add_epi32(_mm512_sub_epi32(_mm512_madd_epi16(uv, greenMadd), crHigh), greenBias);
    const __m512i redT = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_add_epi32(crHigh, crHigh), _mm512_madd_epi16(uv, redMadd)),
        redBias);
    const Halves blue = split(blueT), green = split(greenT), red = split(redT);
    row(y0 + x, kHasAlpha ? a0 + x : nullptr, out0 + x, blue, green, red, counted);
    if (y1 != nullptr) row(y1 + x, kHasAlpha ? a1 + x : nullptr, out1 + x, blue, green, red, counted);
  };

  uint32_t x = 0;
  for (; x + 64 <= end; x += 64) {
    PrefetchRowPair(y0, y1, u, v, kHasAlpha ? a0 : nullptr, a1, x + kPrefetchAhead);
    block(x, 0);
    block(x + 32, 0);
  }
  for (; x + 32 <= end; x += 32) block(x, 0);
  if (x < end) block(end - 32, x - (end - 32));

  alignas(64) uint64_t bgLanes[8], raLanes[8];
  _mm512_store_si512(bgLanes, sumBG);
  _mm512_store_si512(raLanes, sumRA);
  for (int lane = 0; lane < 8; lane += 2) {
    sums.b += bgLanes[lane];
    sums.g += bgLanes[lane + 1];
    sums.r += raLanes[lane];
    sums.a += raLanes[lane + 1];
  }
}

// 64-byte streaming stores need rows on 64 bytes; a picture whose rows are
// on 16 bytes only streams through the AVX2 blocks, and rows narrower than
// one block of 32 go there too.
template <bool kHasAlpha>
VP_AVX512 void Rows420Avx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                             const uint8_t* v, const uint8_t* a0, const uint8_t* a1,
                             uint32_t* out0, uint32_t* out1, uint32_t width, bool stream,
                             Sums& sums) {
  const uint32_t end = width & ~1u;  // an odd last column has a chroma sample of its own
  const bool lines = reinterpret_cast<uintptr_t>(out0) % 64 == 0 &&
                     (y1 == nullptr || reinterpret_cast<uintptr_t>(out1) % 64 == 0);
  if (end < 32 || (stream && !lines)) {
    Rows420Avx2<kHasAlpha>(y0, y1, u, v, a0, a1, out0, out1, width, stream, sums);
    return;
  }
  if (stream) {
    Blocks420Avx512<kHasAlpha, true>(y0, y1, u, v, a0, a1, out0, out1, end, sums);
  } else {
    Blocks420Avx512<kHasAlpha, false>(y0, y1, u, v, a0, a1, out0, out1, end, sums);
  }
  if (end != width) OddColumn420<kHasAlpha>(y0, y1, u, v, a0, a1, out0, out1, end, sums);
}
#endif

// Two luma rows sharing one chroma row (`y1` null: one row).
template <bool kHasAlpha>
void ConvertRows420(ConvertPath path, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                    const uint8_t* v, const uint8_t* a0, const uint8_t* a1, uint32_t* out0,
                    uint32_t* out1, uint32_t width, bool stream, Sums& sums) {
#ifdef VP_CONVERT_AVX2
  if (path == ConvertPath::kAvx512) {
    Rows420Avx512<kHasAlpha>(y0, y1, u, v, a0, a1, out0, out1, width, stream, sums);
    return;
  }
  if (path == ConvertPath::kAvx2) {
    Rows420Avx2<kHasAlpha>(y0, y1, u, v, a0, a1, out0, out1, width, stream, sums);
    return;
  }
#endif
  (void)path;
  (void)stream;  // the plain loops store through the caches
  Row420<kHasAlpha>(y0, u, v, a0, out0, width, sums);
  if (y1 != nullptr) Row420<kHasAlpha>(y1, u, v, a1, out1, width, sums);
}

// One row of a 4:4:4 picture; inlined into a baseline, an AVX2 and an
// AVX-512 caller, which the compiler vectorises for their instruction sets.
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

template <bool kHasAlpha>
VP_AVX512 void Row444Avx512(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                            const uint8_t* a, uint32_t* out, uint32_t width, Sums& sums) {
  Row444<kHasAlpha>(y, u, v, a, out, width, sums);
}
#endif

template <bool kHasAlpha>
void ConvertRow444(ConvertPath path, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                   const uint8_t* a, uint32_t* out, uint32_t width, Sums& sums) {
#ifdef VP_CONVERT_AVX2
  if (path == ConvertPath::kAvx512) {
    Row444Avx512<kHasAlpha>(y, u, v, a, out, width, sums);
    return;
  }
  if (path == ConvertPath::kAvx2) {
    Row444Avx2<kHasAlpha>(y, u, v, a, out, width, sums);
    return;
  }
#endif
  (void)path;
  Row444Baseline<kHasAlpha>(y, u, v, a, out, width, sums);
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

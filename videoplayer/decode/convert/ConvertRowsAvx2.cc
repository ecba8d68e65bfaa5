#include "decode/convert/ConvertRows.h"
#include "decode/convert/RowKernels.h"

// The AVX2 path, built with -mavx2 (videoplayer/CMakeLists.txt).
#ifdef VP_CONVERT_AVX2
#ifndef __AVX2__
#error "ConvertRowsAvx2.cc is built for AVX2 (its flags in videoplayer/CMakeLists.txt)"
#endif

namespace convert_rows {
namespace {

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
void Blocks420Avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                   const uint8_t* a0, const uint8_t* a1, uint32_t* out0, uint32_t* out1,
                   uint32_t end, Sums& sums) {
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
  const __m256i lowHalves = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0,
                                             1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
  const __m256i highHalves =
      _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7, 6,
                       7, 10, 11, 10, 11, 14, 15, 14, 15);
  // Bytes 0..7 and 8..15 of each 128-bit lane interleaved.
  const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                              0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  // The pixel of each byte of two packed channels.
  const __m256i pixelOfByte =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                       8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i opaque = _mm256_set1_epi16(255);
  __m256i sumBG = zero, sumRA = zero;  // 64-bit lanes: B, G, B, G and R, A, R, A

  struct Halves {
    __m256i low, high;  // luma: yLow ^ 0x8000, yHigh; chroma: 0x7FFF - tLow, tHigh
  };
  auto split = [&](__m256i term) {
    return Halves{_mm256_shuffle_epi8(_mm256_sub_epi32(lowFlip, term), lowHalves),
                  _mm256_shuffle_epi8(term, highHalves)};
  };
  auto channel = [&](const Halves& yTerm, const Halves& chroma) {
    const __m256i carry = _mm256_cmpgt_epi16(yTerm.low, chroma.low);
    return _mm256_sub_epi16(_mm256_add_epi16(yTerm.high, chroma.high), carry);
  };
  // Sixteen pixels of one row; those before `counted` stay out of the sums.
  auto row = [&](const uint8_t* y, const uint8_t* a, uint32_t* out, const Halves& blue,
                 const Halves& green, const Halves& red, uint32_t counted) {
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
  auto block = [&](uint32_t x, uint32_t counted) {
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
    if (y1 != nullptr)
      row(y1 + x, kHasAlpha ? a1 + x : nullptr, out1 + x, blue, green, red, counted);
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

}  // namespace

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

template <bool kHasAlpha>
void Row444Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                uint32_t* out, uint32_t width, Sums& sums) {
  Row444<kHasAlpha>(y, u, v, a, out, width, sums);
}

void ReduceRowsAvx2(const Rows& in, uint32_t shift, bool wide, uint8_t* target,
                    uint32_t targetStride, uint32_t width, uint32_t rows) {
  ReduceRowsBody(in, shift, wide, target, targetStride, width, rows);
}

template void Rows420Avx2<false>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                 const uint8_t*, const uint8_t*, uint32_t*, uint32_t*, uint32_t,
                                 bool, Sums&);
template void Rows420Avx2<true>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                const uint8_t*, const uint8_t*, uint32_t*, uint32_t*, uint32_t,
                                bool, Sums&);
template void Row444Avx2<false>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                uint32_t*, uint32_t, Sums&);
template void Row444Avx2<true>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                               uint32_t*, uint32_t, Sums&);

}  // namespace convert_rows

#endif

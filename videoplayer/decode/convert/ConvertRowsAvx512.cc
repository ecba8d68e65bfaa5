#include "decode/convert/ConvertRows.h"
#include "decode/convert/RowKernels.h"

// The AVX-512 path, built with -mavx512f -mavx512bw (videoplayer/CMakeLists.txt).
#ifdef VP_CONVERT_AVX2
#if !defined(__AVX512F__) || !defined(__AVX512BW__)
#error "ConvertRowsAvx512.cc is built for AVX-512F/BW (its flags in videoplayer/CMakeLists.txt)"
#endif

namespace convert_rows {
namespace {

// _mm512_broadcast_i32x4 and _mm512_slli_epi32, written so that GCC 12 gives
// no false uninitialised-value warning about its own headers.
inline __m512i EveryLane(__m128i lane) { return _mm512_maskz_broadcast_i32x4(0xFFFF, lane); }
inline __m512i ShiftLeft17(__m512i value) {
  return _mm512_mask_slli_epi32(value, 0xFFFF, value, 17);
}

// Blocks420Avx2 on 512-bit vectors: thirty-two pixels per row and step
// (`end` even, at least 32), the same integers. The carries come out of the
// comparisons as mask registers, and each pair of output vectors is put into
// pixel order by one two-source permute, so that every store is a whole
// 64-byte line. With kStream the output rows start on 64 bytes.
template <bool kHasAlpha, bool kStream>
void Blocks420Avx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                     const uint8_t* a0, const uint8_t* a1, uint32_t* out0, uint32_t* out1,
                     uint32_t end, Sums& sums) {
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
  const __m512i lowHalves =
      EveryLane(_mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
  const __m512i highHalves =
      EveryLane(_mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15));
  const __m512i interleave =
      EveryLane(_mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
  // The pixel of each byte of two packed channels: 8j..8j + 7 twice in lane j.
  const __m512i pixelOfByte =
      _mm512_add_epi8(EveryLane(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7)),
                      _mm512_setr_epi32(0, 0, 0, 0, 0x08080808, 0x08080808, 0x08080808, 0x08080808,
                                        0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x18181818,
                                        0x18181818, 0x18181818, 0x18181818));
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
  auto split = [&](__m512i term) {
    return Halves{_mm512_shuffle_epi8(_mm512_sub_epi32(lowFlip, term), lowHalves),
                  _mm512_shuffle_epi8(term, highHalves)};
  };
  auto channel = [&](const Halves& yTerm, const Halves& chroma) {
    const __mmask32 carry = _mm512_cmpgt_epi16_mask(yTerm.low, chroma.low);
    const __m512i sum = _mm512_add_epi16(yTerm.high, chroma.high);
    return _mm512_mask_add_epi16(sum, carry, sum, one);
  };
  // Thirty-two pixels of one row; those before `counted` stay out of the sums.
  auto row = [&](const uint8_t* y, const uint8_t* a, uint32_t* out, const Halves& blue,
                 const Halves& green, const Halves& red, uint32_t counted) {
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
  auto block = [&](uint32_t x, uint32_t counted) {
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
    if (y1 != nullptr)
      row(y1 + x, kHasAlpha ? a1 + x : nullptr, out1 + x, blue, green, red, counted);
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

}  // namespace

// 64-byte streaming stores need rows on 64 bytes; a picture whose rows are
// on 16 bytes only streams through the AVX2 blocks, and rows narrower than
// one block of 32 go there too.
template <bool kHasAlpha>
void Rows420Avx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                   const uint8_t* a0, const uint8_t* a1, uint32_t* out0, uint32_t* out1,
                   uint32_t width, bool stream, Sums& sums) {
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

template <bool kHasAlpha>
void Row444Avx512(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                  uint32_t* out, uint32_t width, Sums& sums) {
  Row444<kHasAlpha>(y, u, v, a, out, width, sums);
}

void ReduceRowsAvx512(const Rows& in, uint32_t shift, bool wide, uint8_t* target,
                      uint32_t targetStride, uint32_t width, uint32_t rows) {
  ReduceRowsBody(in, shift, wide, target, targetStride, width, rows);
}

template void Rows420Avx512<false>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                   const uint8_t*, const uint8_t*, uint32_t*, uint32_t*, uint32_t,
                                   bool, Sums&);
template void Rows420Avx512<true>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                  const uint8_t*, const uint8_t*, uint32_t*, uint32_t*, uint32_t,
                                  bool, Sums&);
template void Row444Avx512<false>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                  uint32_t*, uint32_t, Sums&);
template void Row444Avx512<true>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                 uint32_t*, uint32_t, Sums&);

}  // namespace convert_rows

#endif

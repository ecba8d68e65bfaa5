// ConvertRows: the row loops of ConvertPicture and ReducePicture on each
// ConvertPath, for those two files only. Each instruction set has a file of
// its own, built with that set's compiler flags alone (videoplayer/
// CMakeLists.txt), so the rest of the module stays baseline code; which one
// runs is decided at run time from the CPU (ConvertPathAvailable), not with
// ifunc-based function clones, whose resolvers run before the sanitizer
// runtimes are ready. Every variant computes the same integers.
//
//   ConvertRowsScalar.cc  plain integer loops that the compiler vectorises
//   ConvertRowsAvx2.cc    4:2:0 rows with AVX2 intrinsics, the rest vectorised
//   ConvertRowsAvx512.cc  4:2:0 rows with AVX-512F/BW intrinsics, likewise
#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#define VP_CONVERT_AVX2 1
#endif

namespace convert_rows {

// Per-channel sums of the whole picture, 64-bit so that no picture size can
// wrap them.
struct Sums {
  uint64_t b = 0, g = 0, r = 0, a = 0;
};

// Rows of one plane for the reduction.
struct Rows {
  const uint8_t* source;
  int32_t stride;
  uint32_t repeatX;  // 1: each source sample serves two output columns
  uint32_t repeatY;  // 1: each source row serves two output rows
};

// One luma row of a 4:2:0 picture: pixels 2k and 2k + 1 share chroma k.
template <bool kHasAlpha>
void Row420Scalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                  uint32_t* out, uint32_t width, Sums& sums);
// One row of a 4:4:4 picture.
template <bool kHasAlpha>
void Row444Scalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                  uint32_t* out, uint32_t width, Sums& sums);
// `rows` output rows of `width` samples from `in`, rounded by `shift` bits.
void ReduceRowsScalar(const Rows& in, uint32_t shift, bool wide, uint8_t* target,
                      uint32_t targetStride, uint32_t width, uint32_t rows);

#ifdef VP_CONVERT_AVX2
// Two luma rows that share a chroma row (`y1` null: one row); `stream`
// writes whole blocks with non-temporal stores (rows on 16 bytes).
template <bool kHasAlpha>
void Rows420Avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                 const uint8_t* a0, const uint8_t* a1, uint32_t* out0, uint32_t* out1,
                 uint32_t width, bool stream, Sums& sums);
template <bool kHasAlpha>
void Row444Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                uint32_t* out, uint32_t width, Sums& sums);
void ReduceRowsAvx2(const Rows& in, uint32_t shift, bool wide, uint8_t* target,
                    uint32_t targetStride, uint32_t width, uint32_t rows);

template <bool kHasAlpha>
void Rows420Avx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                   const uint8_t* a0, const uint8_t* a1, uint32_t* out0, uint32_t* out1,
                   uint32_t width, bool stream, Sums& sums);
template <bool kHasAlpha>
void Row444Avx512(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                  uint32_t* out, uint32_t width, Sums& sums);
void ReduceRowsAvx512(const Rows& in, uint32_t shift, bool wide, uint8_t* target,
                      uint32_t targetStride, uint32_t width, uint32_t rows);
#endif

}  // namespace convert_rows

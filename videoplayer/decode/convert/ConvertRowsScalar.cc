#include "decode/convert/ConvertRows.h"
#include "decode/convert/RowKernels.h"

// The portable path: the plain loops, which the compiler vectorises for the
// baseline instruction set.
namespace convert_rows {

template <bool kHasAlpha>
void Row420Scalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                  uint32_t* out, uint32_t width, Sums& sums) {
  Row420<kHasAlpha>(y, u, v, a, out, width, sums);
}

template <bool kHasAlpha>
void Row444Scalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                  uint32_t* out, uint32_t width, Sums& sums) {
  Row444<kHasAlpha>(y, u, v, a, out, width, sums);
}

void ReduceRowsScalar(const Rows& in, uint32_t shift, bool wide, uint8_t* target,
                      uint32_t targetStride, uint32_t width, uint32_t rows) {
  ReduceRowsBody(in, shift, wide, target, targetStride, width, rows);
}

template void Row420Scalar<false>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                  uint32_t*, uint32_t, Sums&);
template void Row420Scalar<true>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                 uint32_t*, uint32_t, Sums&);
template void Row444Scalar<false>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                  uint32_t*, uint32_t, Sums&);
template void Row444Scalar<true>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                 uint32_t*, uint32_t, Sums&);

}  // namespace convert_rows

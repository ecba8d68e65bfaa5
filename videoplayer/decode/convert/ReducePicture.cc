#include "decode/convert/ReducePicture.h"

#include <cstddef>
#include <cstring>

#include "decode/convert/ConvertRows.h"

namespace {

using convert_rows::Rows;

constexpr uint8_t kNeutralChroma = 128;

// The variant of `path` (one the CPU has); all compute the same bytes.
void ReduceRows(ConvertPath path, const Rows& in, uint32_t shift, bool wide, uint8_t* target,
                uint32_t targetStride, uint32_t width, uint32_t rows) {
#ifdef VP_CONVERT_AVX2
  if (path == ConvertPath::kAvx512) {
    convert_rows::ReduceRowsAvx512(in, shift, wide, target, targetStride, width, rows);
    return;
  }
  if (path == ConvertPath::kAvx2) {
    convert_rows::ReduceRowsAvx2(in, shift, wide, target, targetStride, width, rows);
    return;
  }
#endif
  (void)path;
  convert_rows::ReduceRowsScalar(in, shift, wide, target, targetStride, width, rows);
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

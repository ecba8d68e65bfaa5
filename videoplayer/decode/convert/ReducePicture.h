// ReducePicture: decoded pictures of any chroma layout and bit depth into the
// 8-bit 4:2:0 or 4:4:4 YuvFrames that ConvertPicture takes. It knows no codec
// library's types, so every video decoder hands its pictures on through it.
//
// Samples of more than 8 bits are rounded to 8 bits: for bit depth b,
//   v8 = min(255, (v + 2^(b - 9)) >> (b - 8))
// (10 bits: (v + 2) >> 2, 12 bits: (v + 8) >> 4), the clamp catching the top
// values that round up to 256. 4:2:2 and 4:4:0 pictures are widened to
// 4:4:4, each chroma sample repeated over the pixels it covers, so that every
// pixel is converted with the chroma sample whose area it lies in, as in
// 4:2:0. Monochrome pictures get neutral chroma (128) at 4:2:0. The BGRA
// result is thus the conversion formula applied to the rounded samples.
#pragma once

#include <cstdint>

#include "decode/convert/ConvertPicture.h"
#include "media/Metadata.h"

// A decoded picture as plain planes.
struct PlanarPicture {
  const uint8_t* planes[3];  // Y, U (Cb), V (Cr); U and V unused when monochrome
  int32_t strides[3];        // bytes from one row to the next
  uint32_t width;
  uint32_t height;
  uint32_t chromaShiftX;  // 0 or 1: chroma columns are (width + shift) >> shift
  uint32_t chromaShiftY;  // 0 or 1: chroma rows likewise
  uint32_t bitDepth;      // 8 to 12
  bool wideSamples;       // samples are 16-bit (in host order), else bytes
  bool monochrome;
};

// The geometry of the frame `picture` is reduced to; false for a picture
// that no path converts (no pixels, a bit depth outside 8..12, 8-bit
// storage of more than 8 bits, a chroma shift above 1).
bool ReducedGeometry(const PlanarPicture& picture, bool withAlpha, YuvFrame::Geometry* geometry);

// Whether the picture's planes already are those of its reduced frame
// (8-bit samples, 4:2:0 or 4:4:4), so that they can be used as they are.
bool IsConvertedDirectly(const PlanarPicture& picture);

// Writes the Y, U and V planes of `frame`, which has the picture's
// ReducedGeometry; the alpha plane is left alone. The row loops are compiled
// for the conversion's code paths and take the one ConvertPicture takes.
void ReducePicture(const PlanarPicture& picture, YuvFrame& frame);

// ReducePicture on a given path (replaced as in ConvertPictureWith), for
// tests and benchmarks; every path writes the same bytes.
void ReducePictureWith(ConvertPath path, const PlanarPicture& picture, YuvFrame& frame);

// Rounds one plane of `rows` rows of `width` samples to 8 bits (an alpha
// plane of the picture's depth and storage).
void ReducePlane(const uint8_t* source, int32_t stride, uint32_t bitDepth, bool wideSamples,
                 uint8_t* target, uint32_t targetStride, uint32_t width, uint32_t rows);

// ConvertPicture: limited-range BT.601 YCbCr to BGRA in 16.16 fixed point,
// with the picture's average colour.
#pragma once

#include "media/Metadata.h"

// The code paths of the conversion, narrowest first. Every path computes the
// same bytes and the same average colour.
enum class ConvertPath {
  kScalar,  // plain integer loops (the reference; vectorised by the compiler)
  kAvx2,    // 4:2:0 rows with AVX2 intrinsics
  kAvx512,  // 4:2:0 rows with AVX-512F/BW intrinsics, 4:4:4 rows on 512 bits
};

// "scalar", "avx2" or "avx512": the names VP_CONVERT_PATH takes.
const char* ConvertPathName(ConvertPath path);

// Whether this CPU (and its operating system) can run `path`.
bool ConvertPathAvailable(ConvertPath path);

// `path` when this CPU has it, else the widest narrower path it has.
ConvertPath UsableConvertPath(ConvertPath path);

// The path ConvertPicture takes: the one the environment variable
// VP_CONVERT_PATH names (read once, on the first call) when this CPU has it,
// else the widest this CPU has.
ConvertPath ActiveConvertPath();

// Fills `video.pixels` (yuv.width x yuv.height BGRA pixels, pitch width * 4)
// and `video.averageColor` from the planes of `yuv`. The caller has made
// `video` with the same width and height. 4:2:0 (chromaShift 1) and 4:4:4
// (chromaShift 0) are handled; rows are addressed through the frame's
// strides (chroma row r at r * strideC), and odd sizes use the last chroma
// sample of their row or column. A is taken
// from planeA when the frame has one, else 255. Large pictures are written
// with non-temporal stores, fenced before the call returns.
void ConvertPicture(const YuvFrame& yuv, VideoFrame& video);

// ConvertPicture on a given path, for tests and benchmarks that compare the
// paths; a path this CPU lacks is replaced by the widest narrower one it has.
void ConvertPictureWith(ConvertPath path, const YuvFrame& yuv, VideoFrame& video);

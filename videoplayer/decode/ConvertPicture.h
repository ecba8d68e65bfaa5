// ConvertPicture: limited-range BT.601 YCbCr to BGRA in 16.16 fixed point,
// with the picture's average colour.
#pragma once

#include "media/Metadata.h"

// Fills `video.pixels` (yuv.width x yuv.height BGRA pixels, pitch width * 4)
// and `video.averageColor` from the planes of `yuv`. The caller has made
// `video` with the same width and height. 4:2:0 (chromaShift 1) and 4:4:4
// (chromaShift 0) are handled; rows are addressed through the frame's
// strides (chroma row r at r * strideC), and odd sizes use the last chroma
// sample of their row or column. A is taken
// from planeA when the frame has one, else 255. Large pictures are written
// with non-temporal stores, fenced before the call returns.
void ConvertPicture(const YuvFrame& yuv, VideoFrame& video);

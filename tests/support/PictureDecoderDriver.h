// PictureDecoderDriver: what the picture decoder tests (VpxPictureDecoder,
// Dav1dPictureDecoder) share: a decoded YuvFrame's plane checksums, and the
// decode thread's per-chunk steps over a fixture's packets, and the BGRA
// checksums of its converted pictures against the reference's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <gtest/gtest.h>
#include <vector>

#include "TestExpected.h"
#include "TestWebmReader.h"
#include "decode/convert/ConvertPicture.h"
#include "media/Metadata.h"

namespace test {

// A plane's rows, packed.
inline std::vector<uint8_t> Packed(const uint8_t* plane, uint32_t stride, uint32_t width,
                                   uint32_t rows) {
  std::vector<uint8_t> packed;
  packed.reserve(size_t{width} * rows);
  for (uint32_t row = 0; row < rows; ++row) {
    const uint8_t* start = plane + size_t{row} * stride;
    packed.insert(packed.end(), start, start + width);
  }
  return packed;
}

inline uint32_t PlaneCrc(const uint8_t* plane, uint32_t stride, uint32_t width, uint32_t rows) {
  std::vector<uint8_t> packed = Packed(plane, stride, width, rows);
  return Crc32(packed.data(), packed.size());
}

inline ExpectedPicture Checksums(const YuvFrame& f) {
  ExpectedPicture p;
  p.width = f.width;
  p.height = f.height;
  p.crcs = {PlaneCrc(f.planeY, f.strideY, f.width, f.height),
            PlaneCrc(f.planeU, f.strideC, f.ChromaWidth(), f.ChromaHeight()),
            PlaneCrc(f.planeV, f.strideC, f.ChromaWidth(), f.ChromaHeight())};
  if (f.planeA != nullptr) p.crcs.push_back(PlaneCrc(f.planeA, f.strideA, f.width, f.height));
  return p;
}

// Runs DecodeChunk and TakePictures over every chunk of `packets` in order,
// then Drain and TakePictures for the pictures the decoder still holds;
// copies into frames of YuvFrame::Allocate. Each picture goes to
// `finish(YuvFrame*)` only after `held` later pictures were decoded, as the
// queues hold them while the codec decodes on. Returns the chunks
// DecodeChunk refused (and 1 more when Drain failed).
template <class Decoder, class Finish>
int DecodeChunks(Decoder& decoder, const std::vector<PacketData>& packets, size_t held,
                 Finish&& finish) {
  int dropped = 0;
  std::deque<YuvFrame*> waiting;
  auto take = [&] {
    decoder.TakePictures([](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
                         [&](YuvFrame* frame) {
                           waiting.push_back(frame);
                           if (waiting.size() <= held) return;
                           finish(waiting.front());
                           waiting.pop_front();
                         });
  };
  for (const PacketData& packet : packets) {
    for (const auto& chunk : packet.chunks) {
      if (!decoder.DecodeChunk(packet.hasAlpha, packet.alpha.data(),
                               static_cast<uint32_t>(packet.alpha.size()), chunk.data(),
                               static_cast<uint32_t>(chunk.size()))) {
        ++dropped;
      }
      take();
    }
  }
  if (!decoder.Drain()) ++dropped;
  take();
  for (YuvFrame* frame : waiting) finish(frame);
  return dropped;
}

// `yuv` converted to BGRA: its size, the checksum of its bytes and its
// average colour.
inline ExpectedBgra ConvertedChecksum(const YuvFrame& yuv) {
  VideoFrame* video = VideoFrame::Allocate({yuv.width, yuv.height});
  ConvertPicture(yuv, *video);
  ExpectedBgra p;
  p.width = video->width;
  p.height = video->height;
  p.crc = Crc32(video->pixels, size_t{p.width} * p.height * 4);
  std::copy(video->averageColor, video->averageColor + 4, p.mean);
  ZEMFreeWithTracking(video);
  return p;
}

// Every converted picture equals the reference's, in order.
inline void ExpectBgraEqual(const std::vector<ExpectedBgra>& got,
                            const std::vector<ExpectedBgra>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].width, expected[i].width) << "picture " << i;
    EXPECT_EQ(got[i].height, expected[i].height) << "picture " << i;
    EXPECT_EQ(got[i].crc, expected[i].crc) << "picture " << i;
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(got[i].mean[c], expected[i].mean[c], 1e-6) << "picture " << i << " channel " << c;
    }
  }
}

}  // namespace test

// FakeTexture: the plain part of a BGRA8 texture engine object for tests and
// benchmarks; make the engine object with MakeObject<FakeTexture>(...), which
// adds the reference counting and the weak references the module holds it by.
//
// It counts its writes and keeps of each what its user asks for (Keep flags,
// combined): the unit tests the rectangles and the last write's bytes, the
// load test a checksum per picture, the benchmark a copy into pixels of its
// own as the host's texture makes (and nothing that allocates per write, so
// that the allocation counts stay the module's). No GoogleTest here.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "PavTextureRes.h"
#include "TestExpected.h"

namespace test {

// A picture as a texture received it.
struct TexturePicture {
  uint32_t width = 0, height = 0;
  uint32_t crc = 0;  // of the BGRA bytes, rows packed
  std::array<float, 4> color{};
  bool operator==(const TexturePicture& o) const {
    return width == o.width && height == o.height && crc == o.crc && color == o.color;
  }
};

inline std::ostream& operator<<(std::ostream& os, const TexturePicture& p) {
  return os << p.width << "x" << p.height << " crc " << std::hex << p.crc << std::dec;
}

class FakeTexture : public IPavTextureRes {
 public:
  enum Keep : unsigned {
    kRects = 1u << 0,      // writes: {x, y, width, height, pitch} of each write
    kLastBytes = 1u << 1,  // written: the last write's bytes as given (height rows of pitch)
    kPictures = 1u << 2,   // pictures: each write's size, checksum and average colour
    kPixels = 1u << 3,     // pixels: a write from the origin that fits, copied row by row
  };

  explicit FakeTexture(uint32_t width = 2, uint32_t height = 2, unsigned keep = kRects | kLastBytes)
      : width(width), height(height), m_keep(keep) {}
  virtual ~FakeTexture() = default;

  const ClassInfo* GetClassInfo() override { return nullptr; }
  uint32_t TextureWidth() override { return width; }
  uint32_t TextureHeight() override { return height; }
  bool TextureIsReady() override {
    ++readyQuestions;
    return ready;
  }
  void WriteTextureRect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const void* source,
                        uint32_t pitch) override {
    ++writeCount;
    const auto* bytes = static_cast<const uint8_t*>(source);
    if (m_keep & kRects) writes.push_back({x, y, w, h, pitch});
    if (m_keep & kLastBytes) written.assign(bytes, bytes + size_t{h} * pitch);
    if (m_keep & kPictures) pictures.push_back({w, h, PackedCrc(bytes, w, h, pitch), {}});
    if ((m_keep & kPixels) && x == 0 && y == 0 && w <= width && h <= height) {
      pixels.resize(size_t{width} * height * 4);  // allocates only when the size changes
      CopyRows(pixels.data(), width, w, h, bytes, pitch);
    }
  }
  void SetTextureAverageColor(float r, float g, float b, float a) override {
    color = {r, g, b, a};
    if ((m_keep & kPictures) && !pictures.empty()) pictures.back().color = {r, g, b, a};
  }

  // The pictures in the order written, a picture written again only once.
  std::vector<TexturePicture> DistinctPictures() const {
    std::vector<TexturePicture> out;
    for (const TexturePicture& p : pictures) {
      if (out.empty() || !(out.back() == p)) out.push_back(p);
    }
    return out;
  }

  // Copies `height` rows of `width` BGRA pixels, `pitch` bytes apart, into
  // rows `textureWidth` pixels long, as the host's texture does.
  static void CopyRows(uint8_t* target, uint32_t textureWidth, uint32_t width, uint32_t height,
                       const uint8_t* source, uint32_t pitch) {
    for (uint32_t row = 0; row < height; ++row) {
      std::memcpy(target + size_t{row} * textureWidth * 4, source + size_t{row} * pitch,
                  size_t{width} * 4);
    }
  }

  uint32_t width;
  uint32_t height;
  bool ready = true;
  int readyQuestions = 0;
  uint64_t writeCount = 0;
  std::vector<float> color;  // the last average colour; empty until one is set
  std::vector<std::vector<uint32_t>> writes;
  std::vector<uint8_t> written;
  std::vector<TexturePicture> pictures;
  std::vector<uint8_t> pixels;  // rows of `width` BGRA pixels once written

 private:
  static uint32_t PackedCrc(const uint8_t* bytes, uint32_t w, uint32_t h, uint32_t pitch) {
    if (pitch == w * 4) return Crc32(bytes, size_t{h} * pitch);
    std::vector<uint8_t> packed(size_t{w} * h * 4);
    CopyRows(packed.data(), w, w, h, bytes, pitch);
    return Crc32(packed.data(), packed.size());
  }

  unsigned m_keep;
};

}  // namespace test

#include "decode/convert/ConvertPicture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "vesk.h"

namespace {

struct Bgr {
  int b, g, r;
  bool operator==(const Bgr& o) const { return b == o.b && g == o.g && r == o.r; }
};

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The conversion formula written out pixel by pixel: the reference.
Bgr Reference(int y, int cb, int cr) {
  const int32_t luma = (y - 16) * 76283, u = cb - 128, v = cr - 128;
  return {Clamp((luma + 132251 * u + 32768) >> 16),
          Clamp((luma - 25624 * u - 53280 * v + 32768) >> 16),
          Clamp((luma + 104595 * v + 32768) >> 16)};
}

struct FreeFrame {
  void operator()(void* frame) const { ZEMFreeWithTracking(frame); }
};
using YuvPtr = std::unique_ptr<YuvFrame, FreeFrame>;
using VideoPtr = std::unique_ptr<VideoFrame, FreeFrame>;

YuvPtr MakeYuv(uint32_t w, uint32_t h, int32_t shift, bool alpha) {
  return YuvPtr(YuvFrame::Allocate({w, h, shift, alpha}));
}

VideoPtr Convert(const YuvFrame& yuv) {
  VideoPtr video(VideoFrame::Allocate({yuv.width, yuv.height}));
  ConvertPicture(yuv, *video);
  return video;
}

VideoPtr ConvertWith(ConvertPath path, const YuvFrame& yuv) {
  VideoPtr video(VideoFrame::Allocate({yuv.width, yuv.height}));
  ConvertPictureWith(path, yuv, *video);
  return video;
}

// Every path of the conversion; the tests over them skip those this CPU
// lacks.
constexpr ConvertPath kPaths[] = {ConvertPath::kScalar, ConvertPath::kAvx2, ConvertPath::kAvx512};

#define VP_SKIP_UNLESS_AVAILABLE(path)                                      \
  if (!ConvertPathAvailable(path)) {                                        \
    GTEST_SKIP() << "this CPU has no " << ConvertPathName(path) << " path"; \
  }

size_t ChromaSize(const YuvFrame& f) { return size_t{f.ChromaWidth()} * f.ChromaHeight(); }

// Every pixel of `video` against the reference; chroma row r at
// r * ChromaWidth(), column x >> shift.
void ExpectMatchesReference(const YuvFrame& yuv, const VideoFrame& video) {
  const int s = yuv.chromaShift;
  uint64_t sums[4] = {0, 0, 0, 0};
  for (uint32_t row = 0; row < yuv.height; ++row) {
    for (uint32_t x = 0; x < yuv.width; ++x) {
      const size_t c = size_t{row >> s} * yuv.ChromaWidth() + (x >> s);
      const size_t l = size_t{row} * yuv.width + x;
      const Bgr want = Reference(yuv.planeY[l], yuv.planeU[c], yuv.planeV[c]);
      const int a = yuv.planeA != nullptr ? yuv.planeA[l] : 255;
      const uint8_t* px = video.pixels + 4 * l;
      ASSERT_EQ((Bgr{px[0], px[1], px[2]}), want) << "pixel " << x << "," << row;
      ASSERT_EQ(px[3], a) << "alpha " << x << "," << row;
      sums[0] += px[2];
      sums[1] += px[1];
      sums[2] += px[0];
      sums[3] += px[3];
    }
  }
  const double count = double(yuv.width) * yuv.height;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(video.averageColor[i], sums[i] / 255.0 / count, 1e-6) << "channel " << i;
  }
}

struct ExampleCase {
  int y, cb, cr;
  Bgr bgr;
};
void PrintTo(const ExampleCase& c, std::ostream* os) {
  *os << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr;
}

class ConvertExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ConvertExampleTest, GivesTheExpectedBytes) {
  const ExampleCase& c = GetParam();
  // 4:2:0 and 4:4:4, wide enough for the vector path and its tail.
  for (int32_t shift : {1, 0}) {
    YuvPtr yuv = MakeYuv(35, 3, shift, false);
    std::memset(yuv->planeY, c.y, 35 * 3);
    std::memset(yuv->planeU, c.cb, ChromaSize(*yuv));
    std::memset(yuv->planeV, c.cr, ChromaSize(*yuv));
    VideoPtr video = Convert(*yuv);
    for (uint32_t i = 0; i < 35 * 3; ++i) {
      const uint8_t* px = video->pixels + 4 * i;
      ASSERT_EQ((Bgr{px[0], px[1], px[2]}), c.bgr) << "pixel " << i << " shift " << shift;
      ASSERT_EQ(px[3], 255);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ConvertExampleTest,
                         ::testing::Values(ExampleCase{16, 128, 128, {0, 0, 0}},
                                           ExampleCase{235, 128, 128, {255, 255, 255}},
                                           ExampleCase{0, 128, 128, {0, 0, 0}},
                                           ExampleCase{255, 128, 128, {255, 255, 255}},
                                           ExampleCase{128, 255, 128, {255, 81, 130}},
                                           ExampleCase{128, 128, 255, {130, 27, 255}},
                                           ExampleCase{81, 90, 240, {0, 0, 254}}));

struct Shape {
  uint32_t width, height;
  int32_t shift;
  bool alpha;
};
void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.width << "x" << s.height << (s.shift ? " 4:2:0" : " 4:4:4") << (s.alpha ? " alpha" : "");
}

class ConvertShapeTest : public ::testing::TestWithParam<std::tuple<Shape, ConvertPath>> {};

// Random samples in pictures of many shapes, odd ones included, with and
// without alpha, on every path: every byte equals the reference.
TEST_P(ConvertShapeTest, EveryPixelMatchesTheFormula) {
  const Shape& s = std::get<0>(GetParam());
  const ConvertPath path = std::get<1>(GetParam());
  VP_SKIP_UNLESS_AVAILABLE(path);
  YuvPtr yuv = MakeYuv(s.width, s.height, s.shift, s.alpha);
  std::mt19937 random(s.width * 131 + s.height);
  auto fill = [&](uint8_t* plane, size_t n) {
    for (size_t i = 0; i < n; ++i) plane[i] = static_cast<uint8_t>(random());
  };
  fill(yuv->planeY, size_t{s.width} * s.height);
  fill(yuv->planeU, ChromaSize(*yuv));
  fill(yuv->planeV, ChromaSize(*yuv));
  if (s.alpha) fill(yuv->planeA, size_t{s.width} * s.height);
  ExpectMatchesReference(*yuv, *ConvertWith(path, *yuv));
}

std::string ShapeTestName(const ::testing::TestParamInfo<ConvertShapeTest::ParamType>& info) {
  const Shape& s = std::get<0>(info.param);
  return std::to_string(s.width) + "x" + std::to_string(s.height) + (s.shift ? "_420" : "_444") +
         (s.alpha ? "_alpha_" : "_") + ConvertPathName(std::get<1>(info.param));
}

const Shape kShapes[] = {Shape{1, 1, 1, false}, Shape{1, 1, 0, true}, Shape{2, 2, 1, true},
                         Shape{3, 3, 1, false}, Shape{15, 1, 1, true}, Shape{16, 2, 1, false},
                         Shape{17, 5, 1, true}, Shape{33, 9, 1, false}, Shape{161, 121, 1, false},
                         Shape{161, 121, 1, true}, Shape{96, 64, 0, false}, Shape{97, 7, 0, true},
                         // Rows ending in a partial block of sixteen pixels.
                         Shape{18, 3, 1, true}, Shape{47, 4, 1, false},
                         // Groups of 64 columns, then blocks of sixteen, then a
                         // partial block (and an odd last column).
                         Shape{100, 3, 1, true}, Shape{147, 4, 1, false},
                         // Pictures large enough to bypass the caches: whole
                         // blocks, a partial block behind them, and rows that
                         // do not start on 16 bytes (stored through the caches).
                         Shape{1024, 512, 1, false}, Shape{1028, 514, 1, true},
                         Shape{1030, 515, 1, false},
                         // AVX-512: blocks of 32 after groups of 64 columns,
                         // a partial block of 32 behind them, rows of 16-31
                         // pixels (AVX2 blocks), and large pictures whose rows
                         // start on 64 bytes (1088) or on 16 only (1092).
                         Shape{96, 2, 1, true}, Shape{126, 3, 1, false}, Shape{31, 2, 1, true},
                         Shape{1088, 500, 1, true}, Shape{1092, 500, 1, false}};

INSTANTIATE_TEST_SUITE_P(Shapes, ConvertShapeTest,
                         ::testing::Combine(::testing::ValuesIn(kShapes),
                                            ::testing::ValuesIn(kPaths)),
                         ShapeTestName);

class ConvertPathTest : public ::testing::TestWithParam<ConvertPath> {};

std::string PathTestName(const ::testing::TestParamInfo<ConvertPath>& info) {
  return ConvertPathName(info.param);
}

// All 2^24 (Y, Cb, Cr) combinations through the 4:2:0 path: 64 pictures of
// 512 x 512, chroma column k = Cb, chroma row = Cr, luma chosen so that each
// chroma sample meets every Y value once over the 64 pictures.
TEST_P(ConvertPathTest, AllSampleCombinationsMatchTheFormula) {
  const ConvertPath path = GetParam();
  VP_SKIP_UNLESS_AVAILABLE(path);
  YuvPtr yuv = MakeYuv(512, 512, 1, false);
  VideoPtr video(VideoFrame::Allocate({512, 512}));
  for (uint32_t row = 0; row < 256; ++row) {
    std::memset(yuv->planeV + row * 256, static_cast<int>(row), 256);
    for (uint32_t k = 0; k < 256; ++k) yuv->planeU[row * 256 + k] = static_cast<uint8_t>(k);
  }
  for (int pass = 0; pass < 64; ++pass) {
    for (uint32_t row = 0; row < 512; ++row) {
      for (uint32_t x = 0; x < 512; ++x) {
        yuv->planeY[row * 512 + x] = static_cast<uint8_t>(pass * 4 + (row & 1) * 2 + (x & 1));
      }
    }
    ConvertPictureWith(path, *yuv, *video);
    for (uint32_t row = 0; row < 512; ++row) {
      for (uint32_t x = 0; x < 512; ++x) {
        const uint8_t* px = video->pixels + 4 * (row * 512 + x);
        const Bgr want = Reference(yuv->planeY[row * 512 + x], static_cast<int>(x / 2),
                                   static_cast<int>(row / 2));
        ASSERT_EQ((Bgr{px[0], px[1], px[2]}), want) << "pass " << pass << " at " << x << "," << row;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ConvertPathTest, ::testing::ValuesIn(kPaths), PathTestName);

// The conversion takes the path VP_CONVERT_PATH names when this CPU has it
// (ctest also runs this test with the variable set to each name), else the
// widest path this CPU has.
TEST(ConvertPictureTest, TakesTheNamedOrTheWidestAvailablePath) {
  const char* name = std::getenv("VP_CONVERT_PATH");
  ConvertPath want = ConvertPath::kScalar;
  for (ConvertPath path : kPaths) {
    if (ConvertPathAvailable(path)) want = path;
  }
  for (ConvertPath path : kPaths) {
    if (name != nullptr && std::strcmp(name, ConvertPathName(path)) == 0 &&
        ConvertPathAvailable(path)) {
      want = path;
    }
  }
  EXPECT_EQ(ActiveConvertPath(), want) << ConvertPathName(ActiveConvertPath());
  EXPECT_TRUE(ConvertPathAvailable(ConvertPath::kScalar));
  EXPECT_EQ(UsableConvertPath(ConvertPath::kScalar), ConvertPath::kScalar);
  EXPECT_TRUE(ConvertPathAvailable(UsableConvertPath(ConvertPath::kAvx512)));
}

TEST(ConvertPictureTest, AverageColourOfAUniformPictureIsItsBytesOver255) {
  for (Shape s : {Shape{1, 1, 1, true}, Shape{7, 3, 1, true}, Shape{40, 20, 0, true}}) {
    YuvPtr yuv = MakeYuv(s.width, s.height, s.shift, s.alpha);
    const size_t n = size_t{s.width} * s.height;
    std::memset(yuv->planeY, 128, n);
    std::memset(yuv->planeU, 255, ChromaSize(*yuv));
    std::memset(yuv->planeV, 128, ChromaSize(*yuv));
    std::memset(yuv->planeA, 77, n);
    VideoPtr video = Convert(*yuv);
    // B, G, R = 255, 81, 130 (the table above), A = 77.
    EXPECT_FLOAT_EQ(video->averageColor[0], 130 / 255.0f) << s.width;
    EXPECT_FLOAT_EQ(video->averageColor[1], 81 / 255.0f);
    EXPECT_FLOAT_EQ(video->averageColor[2], 1.0f);
    EXPECT_FLOAT_EQ(video->averageColor[3], 77 / 255.0f);
  }
}

TEST(ConvertPictureTest, OpaqueWithoutAlphaPlane) {
  YuvPtr yuv = MakeYuv(5, 5, 1, false);
  std::memset(yuv->planeY, 235, 25);
  std::memset(yuv->planeU, 128, ChromaSize(*yuv));
  std::memset(yuv->planeV, 128, ChromaSize(*yuv));
  VideoPtr video = Convert(*yuv);
  for (float c : video->averageColor) EXPECT_FLOAT_EQ(c, 1.0f);
}

// Odd widths and heights: the last column and row use the last chroma sample
// of their row and column, never a neighbour's.
TEST(ConvertPictureTest, OddSizesUseTheirOwnLastChromaSample) {
  YuvPtr yuv = MakeYuv(3, 3, 1, false);
  std::memset(yuv->planeY, 128, 9);
  std::memset(yuv->planeU, 128, 4);
  std::memset(yuv->planeV, 128, 4);
  yuv->planeU[1] = 255;  // column 2 of rows 0 and 1
  yuv->planeV[3] = 255;  // row 2, column 2
  VideoPtr video = Convert(*yuv);
  auto at = [&](int x, int y) {
    const uint8_t* p = video->pixels + 4 * (y * 3 + x);
    return Bgr{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(2, 0), Reference(128, 255, 128));
  EXPECT_EQ(at(2, 1), Reference(128, 255, 128));
  EXPECT_EQ(at(1, 0), Reference(128, 128, 128));
  EXPECT_EQ(at(2, 2), Reference(128, 128, 255));
  EXPECT_EQ(at(1, 2), Reference(128, 128, 128));
}

}  // namespace

#include "decode/convert/ReducePicture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "decode/convert/ConvertPicture.h"
#include "vesk.h"

namespace {

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The rounding to 8 bits, written out: the reference.
int Round8(int value, int depth) {
  if (depth == 8) return value;
  return std::min(255, (value + (1 << (depth - 9))) >> (depth - 8));
}

// The conversion formula of one pixel, written out: the reference.
void ReferenceBgr(int y, int cb, int cr, uint8_t* bgr) {
  const int32_t luma = (y - 16) * 76283, u = cb - 128, v = cr - 128;
  bgr[0] = static_cast<uint8_t>(Clamp((luma + 132251 * u + 32768) >> 16));
  bgr[1] = static_cast<uint8_t>(Clamp((luma - 25624 * u - 53280 * v + 32768) >> 16));
  bgr[2] = static_cast<uint8_t>(Clamp((luma + 104595 * v + 32768) >> 16));
}

struct FreeFrame {
  void operator()(void* frame) const { ZEMFreeWithTracking(frame); }
};

// One plane of random samples of `depth` bits (the top values included),
// rows `padding` samples wider than the plane, starting one byte into its
// storage so that 16-bit samples are not 2-byte aligned.
struct Plane {
  Plane(uint32_t width, uint32_t rows, int depth, std::mt19937& random)
      : width(width),
        bytes(depth > 8 ? 2 : 1),
        stride((width + 3) * bytes),
        storage(1 + size_t{stride} * rows) {
    const int top = (1 << depth) - 1;
    for (uint32_t row = 0; row < rows; ++row) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t pick = random() % 8;
        const int value =
            pick == 0 ? top : (pick == 1 ? 0 : static_cast<int>(random() % (top + 1)));
        Set(x, row, value);
      }
    }
  }
  void Set(uint32_t x, uint32_t row, int value) {
    uint8_t* at = Data() + size_t{row} * stride + x * bytes;
    if (bytes == 1) {
      *at = static_cast<uint8_t>(value);
    } else {
      const auto word = static_cast<uint16_t>(value);
      std::memcpy(at, &word, 2);
    }
  }
  int At(uint32_t x, uint32_t row) const {
    const uint8_t* at = Data() + size_t{row} * stride + x * bytes;
    if (bytes == 1) return *at;
    uint16_t word;
    std::memcpy(&word, at, 2);
    return word;
  }
  uint8_t* Data() { return storage.data() + 1; }
  const uint8_t* Data() const { return storage.data() + 1; }

  uint32_t width, bytes, stride;
  std::vector<uint8_t> storage;
};

struct FormatCase {
  const char* name;
  uint32_t shiftX, shiftY;
  bool monochrome;
  int depth;
  int32_t frameShift;  // of the reduced frame
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name << " " << c.depth << " bits"; }

class ReducePictureTest : public ::testing::TestWithParam<std::tuple<FormatCase, ConvertPath>> {};

// Reduced and converted, every pixel of every layout and depth (odd sizes,
// padded rows, unaligned 16-bit samples) is the formula applied to its
// rounded luma and to the rounded chroma sample whose area it lies in.
TEST_P(ReducePictureTest, EveryPixelIsTheFormulaOfItsRoundedSamples) {
  const FormatCase& c = std::get<0>(GetParam());
  const ConvertPath path = std::get<1>(GetParam());
  if (!ConvertPathAvailable(path)) {
    GTEST_SKIP() << "this CPU has no " << ConvertPathName(path) << " path";
  }
  std::mt19937 random(11);
  for (auto size : {std::pair<uint32_t, uint32_t>{37, 19}, {64, 6}, {1, 1}, {203, 4}}) {
    const uint32_t width = size.first, height = size.second;
    const uint32_t cw = (width + c.shiftX) >> c.shiftX, ch = (height + c.shiftY) >> c.shiftY;
    Plane y(width, height, c.depth, random), u(cw, ch, c.depth, random), v(cw, ch, c.depth, random);
    PlanarPicture picture{{y.Data(), u.Data(), v.Data()},
                          {static_cast<int32_t>(y.stride), static_cast<int32_t>(u.stride),
                           static_cast<int32_t>(v.stride)},
                          width,
                          height,
                          c.shiftX,
                          c.shiftY,
                          static_cast<uint32_t>(c.depth),
                          c.depth > 8,
                          c.monochrome};
    YuvFrame::Geometry geometry{};
    ASSERT_TRUE(ReducedGeometry(picture, false, &geometry));
    EXPECT_EQ(geometry.chromaShift, c.frameShift);
    std::unique_ptr<YuvFrame, FreeFrame> yuv(YuvFrame::Allocate(geometry));
    std::unique_ptr<VideoFrame, FreeFrame> video(VideoFrame::Allocate({width, height}));
    ReducePictureWith(path, picture, *yuv);
    ConvertPictureWith(path, *yuv, *video);
    for (uint32_t row = 0; row < height; ++row) {
      for (uint32_t x = 0; x < width; ++x) {
        const int luma = Round8(y.At(x, row), c.depth);
        const int cb = c.monochrome ? 128 : Round8(u.At(x >> c.shiftX, row >> c.shiftY), c.depth);
        const int cr = c.monochrome ? 128 : Round8(v.At(x >> c.shiftX, row >> c.shiftY), c.depth);
        uint8_t want[3];
        ReferenceBgr(luma, cb, cr, want);
        const uint8_t* px = video->pixels + 4 * (size_t{row} * width + x);
        ASSERT_EQ(std::vector<uint8_t>(px, px + 4),
                  (std::vector<uint8_t>{want[0], want[1], want[2], 255}))
            << width << "x" << height << " pixel " << x << "," << row;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ReducePictureTest,
    ::testing::Combine(
        ::testing::Values(
            FormatCase{"420", 1, 1, false, 8, 1}, FormatCase{"420", 1, 1, false, 10, 1},
            FormatCase{"420", 1, 1, false, 12, 1}, FormatCase{"422", 1, 0, false, 8, 0},
            FormatCase{"422", 1, 0, false, 10, 0}, FormatCase{"422", 1, 0, false, 12, 0},
            FormatCase{"440", 0, 1, false, 8, 0}, FormatCase{"440", 0, 1, false, 10, 0},
            FormatCase{"440", 0, 1, false, 12, 0}, FormatCase{"444", 0, 0, false, 8, 0},
            FormatCase{"444", 0, 0, false, 10, 0}, FormatCase{"444", 0, 0, false, 12, 0},
            FormatCase{"mono", 1, 1, true, 8, 1}, FormatCase{"mono", 1, 1, true, 10, 1},
            FormatCase{"mono", 0, 0, true, 12, 1}),
        ::testing::Values(ConvertPath::kScalar, ConvertPath::kAvx2, ConvertPath::kAvx512)),
    [](const auto& info) {
      const FormatCase& c = std::get<0>(info.param);
      return std::string(c.name) + "_" + std::to_string(c.depth) + "bit_" +
             ConvertPathName(std::get<1>(info.param));
    });

// The rounding at its edges: halves round up, and the values that round to
// 256 are clamped to 255.
TEST(ReducePlaneTest, RoundsHalvesUpAndClampsTheTop) {
  struct Case {
    uint32_t depth;
    uint16_t value;
    uint8_t rounded;
  };
  const Case cases[] = {{10, 0, 0},      {10, 1, 0},      {10, 2, 1},      {10, 5, 1},
                        {10, 6, 2},      {10, 1017, 254}, {10, 1018, 255}, {10, 1021, 255},
                        {10, 1022, 255}, {10, 1023, 255}, {12, 7, 0},      {12, 8, 1},
                        {12, 4087, 255}, {12, 4088, 255}, {12, 4095, 255}, {12, 2047, 128},
                        {12, 2039, 127}, {9, 1, 1},       {9, 511, 255},   {11, 3, 0}};
  for (const Case& c : cases) {
    uint8_t out = 0xAA;
    ReducePlane(reinterpret_cast<const uint8_t*>(&c.value), 2, c.depth, true, &out, 1, 1, 1);
    EXPECT_EQ(out, c.rounded) << c.value << " of " << c.depth << " bits";
  }
}

// Pictures that no path converts are refused; 8-bit 4:2:0 and 4:4:4 are
// the only layouts used as they are.
TEST(ReducePictureGeometryTest, RefusesWhatCannotBeConvertedAndSaysWhatIsDirect) {
  struct Case {
    uint32_t width, shiftX, shiftY, depth;
    bool wide, monochrome, taken, direct;
  };
  const Case cases[] = {
      {8, 1, 1, 8, false, false, true, true},   {8, 0, 0, 8, false, false, true, true},
      {8, 1, 0, 8, false, false, true, false},  {8, 0, 1, 8, false, false, true, false},
      {8, 1, 1, 10, true, false, true, false},  {8, 1, 1, 8, true, false, true, false},
      {8, 0, 0, 8, false, true, true, false},   {0, 1, 1, 8, false, false, false, false},
      {8, 2, 2, 8, false, false, false, false}, {8, 1, 1, 16, true, false, false, false},
      {8, 1, 1, 7, true, false, false, false},  {8, 1, 1, 10, false, false, false, false},
  };
  for (const Case& c : cases) {
    PlanarPicture picture{};
    picture.width = c.width;
    picture.height = 4;
    picture.chromaShiftX = c.shiftX;
    picture.chromaShiftY = c.shiftY;
    picture.bitDepth = c.depth;
    picture.wideSamples = c.wide;
    picture.monochrome = c.monochrome;
    YuvFrame::Geometry geometry{};
    const bool taken = ReducedGeometry(picture, true, &geometry);
    EXPECT_EQ(taken, c.taken) << "case " << (&c - cases);
    if (!taken) continue;
    EXPECT_EQ(IsConvertedDirectly(picture), c.direct) << "case " << (&c - cases);
    EXPECT_TRUE(geometry.withAlpha);
    EXPECT_EQ(geometry.width, c.width);
    EXPECT_EQ(geometry.height, 4u);
  }
}

}  // namespace

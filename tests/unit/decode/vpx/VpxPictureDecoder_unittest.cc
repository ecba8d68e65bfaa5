#include "decode/vpx/VpxPictureDecoder.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <tuple>

#include "PictureDecoderDriver.h"
#include "TestExpected.h"
#include "TestSupport.h"
#include "TestWebmReader.h"
#include "decode/convert/ConvertPicture.h"
#include "decode/video/VpxCodecs.h"

namespace {

struct Decoded {
  std::vector<test::ExpectedPicture> pictures;
  std::vector<std::vector<uint8_t>> alphaPlanes;
  int dropped = 0;  // chunks refused by DecodeAlpha or DecodeMain
};

using test::Checksums;
using test::Packed;

// Runs the decode thread's per-chunk steps over `packets` in order (alpha
// on the alpha thread beside the main data). Each
// picture is checked and given back only after `held` later pictures were
// decoded, as the queues hold them while libvpx decodes on.
Decoded DecodeAll(VpxPictureDecoder& decoder, const std::vector<test::PacketData>& packets,
                  VpxFrameBuffers* buffers = nullptr, size_t held = 0) {
  Decoded out;
  auto finish = [&](YuvFrame* frame) {
    out.pictures.push_back(Checksums(*frame));
    if (frame->planeA != nullptr) {
      out.alphaPlanes.push_back(Packed(frame->planeA, frame->strideA, frame->width, frame->height));
    }
    if (buffers == nullptr || !buffers->Return(frame)) ZEMFreeWithTracking(frame);
  };
  out.dropped = test::DecodeChunks(decoder, packets, held, finish);
  return out;
}

class VpxPictureDecoderTest : public test::TrackedLeakCheck {};

struct FixtureCase {
  const char* name;
  VideoCodec alphaCodec;  // None: no alpha expected
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class VpxFixtureTest : public VpxPictureDecoderTest,
                       public ::testing::WithParamInterface<std::tuple<FixtureCase, bool>> {};

// Every picture's planes equal ffmpeg's libvpx decode of the same file, both
// copied into frames of their own and (VP9) decoded into frame buffers that
// are held while later pictures are decoded.
TEST_P(VpxFixtureTest, PlanesEqualTheReferenceDecode) {
  const FixtureCase& c = std::get<0>(GetParam());
  const bool withBuffers = std::get<1>(GetParam());
  test::WebmContents media = test::ReadWebm(std::string(c.name) + ".webm");
  ASSERT_TRUE(media.ok);
  std::vector<test::ExpectedPicture> expected = test::ReadExpectedPlanes(c.name);
  ASSERT_FALSE(expected.empty());

  ZemMutex poolMutex("VpxFixtureTest", "poolMutex", 0);
  VpxFrameBuffers buffers(poolMutex);
  VpxPictureDecoder decoder(media.video.codec, withBuffers ? &buffers : nullptr);
  decoder.Open();
  EXPECT_EQ(decoder.DecodesInPlace(), withBuffers && media.video.codec == VideoCodec::VP9);
  Decoded decoded =
      DecodeAll(decoder, media.videoPackets, withBuffers ? &buffers : nullptr, withBuffers ? 6 : 0);
  EXPECT_EQ(decoder.GetAlphaCodec(), c.alphaCodec);
  EXPECT_EQ(decoded.dropped, 0);
  ASSERT_EQ(decoded.pictures.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(decoded.pictures[i].width, expected[i].width) << "picture " << i;
    EXPECT_EQ(decoded.pictures[i].height, expected[i].height) << "picture " << i;
    EXPECT_EQ(decoded.pictures[i].crcs, expected[i].crcs) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, VpxFixtureTest,
    ::testing::Combine(::testing::Values(FixtureCase{"vp8_vorbis", VideoCodec::None},
                                         FixtureCase{"vp9_vorbis_48k", VideoCodec::None},
                                         FixtureCase{"vp8_alpha", VideoCodec::VP8},
                                         FixtureCase{"vp9_alpha", VideoCodec::VP9},
                                         FixtureCase{"vp9_444", VideoCodec::None},
                                         FixtureCase{"odd_161x121_vp8", VideoCodec::None},
                                         FixtureCase{"odd_161x121_vp9", VideoCodec::None},
                                         FixtureCase{"vp9_422", VideoCodec::None},
                                         FixtureCase{"vp9_440", VideoCodec::None},
                                         FixtureCase{"vp9_420_10bit", VideoCodec::None},
                                         FixtureCase{"vp9_444_12bit", VideoCodec::None}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_InFrameBuffers" : "_Copied");
    });

class VpxConvertedFixtureTest : public VpxPictureDecoderTest,
                                public ::testing::WithParamInterface<const char*> {};

// Every picture, of every chroma layout and bit depth, converts to the BGRA
// bytes and average colour of the reference conversion of ffmpeg's decode.
TEST_P(VpxConvertedFixtureTest, BgraEqualsTheReferenceConversion) {
  const std::string name = GetParam();
  test::WebmContents media = test::ReadWebm(name + ".webm");
  ASSERT_TRUE(media.ok);
  std::vector<test::ExpectedBgra> expected = test::ReadExpectedBgra(name);
  ASSERT_FALSE(expected.empty());
  VpxPictureDecoder decoder(media.video.codec);
  decoder.Open();
  std::vector<test::ExpectedBgra> got;
  for (const test::PacketData& packet : media.videoPackets) {
    ASSERT_TRUE(decoder.DecodeChunk(
        packet.hasAlpha, packet.alpha.data(), static_cast<uint32_t>(packet.alpha.size()),
        packet.chunks[0].data(), static_cast<uint32_t>(packet.chunks[0].size())));
    decoder.TakePictures([](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
                         [&](YuvFrame* yuv) {
                           got.push_back(test::ConvertedChecksum(*yuv));
                           ZEMFreeWithTracking(yuv);
                         });
  }
  test::ExpectBgraEqual(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VpxConvertedFixtureTest,
                         ::testing::Values("vp9_444", "vp9_alpha", "vp8_alpha", "odd_161x121_vp9",
                                           "vp9_422", "vp9_440", "vp9_420_10bit", "vp9_444_12bit"));

// A VP9 track whose alpha is coded as VP8 (as other muxers write it) gets a
// VP8 alpha decoder.
TEST_F(VpxPictureDecoderTest, Vp8CodedAlphaOfAVp9TrackIsDecodedAsVp8) {
  test::WebmContents vp9 = test::ReadWebm("vp9_vorbis_48k.webm");
  test::WebmContents vp8Alpha = test::ReadWebm("vp8_alpha.webm");
  ASSERT_EQ(vp9.videoPackets.size(), vp8Alpha.videoPackets.size());
  for (size_t i = 0; i < vp9.videoPackets.size(); ++i) {
    vp9.videoPackets[i].hasAlpha = true;
    vp9.videoPackets[i].alpha = vp8Alpha.videoPackets[i].alpha;
  }
  VpxPictureDecoder decoder(VideoCodec::VP9);
  decoder.Open();
  Decoded decoded = DecodeAll(decoder, vp9.videoPackets);
  EXPECT_EQ(decoder.GetAlphaCodec(), VideoCodec::VP8);
  std::vector<test::ExpectedPicture> expected = test::ReadExpectedPlanes("vp8_alpha");
  ASSERT_EQ(decoded.pictures.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(decoded.pictures[i].crcs.size(), 4u);
    EXPECT_EQ(decoded.pictures[i].crcs[3], expected[i].crcs[3]) << "alpha of picture " << i;
  }
}

TEST_F(VpxPictureDecoderTest, AlphaThatStartsLaterIsNeverDecoded) {
  test::WebmContents media = test::ReadWebm("vp8_alpha.webm");
  media.videoPackets[0].hasAlpha = false;
  VpxPictureDecoder decoder(VideoCodec::VP8);
  decoder.Open();
  Decoded decoded = DecodeAll(decoder, media.videoPackets);
  EXPECT_FALSE(decoder.IsAlphaActive());
  EXPECT_EQ(decoded.pictures.size(), media.videoPackets.size());
  EXPECT_TRUE(decoded.alphaPlanes.empty());
}

// With alpha active, a chunk whose alpha fails yields no picture; a chunk
// without alpha data gets an opaque alpha plane, not stale samples.
TEST_F(VpxPictureDecoderTest, FailedAlphaDropsTheChunkAndMissingAlphaIsOpaque) {
  test::WebmContents media = test::ReadWebm("vp8_alpha.webm");
  auto& packets = media.videoPackets;
  ASSERT_GE(packets.size(), 6u);
  // Packet 3's alpha is garbage; packet 5 has none. Keep only the key frame
  // and the packets up to 5 (the garbage breaks the alpha decoder's refs).
  packets.resize(6);
  packets[3].alpha.assign(packets[3].alpha.size(), 0xFF);
  packets[5].hasAlpha = false;
  packets[5].alpha.clear();
  VpxPictureDecoder decoder(VideoCodec::VP8);
  decoder.Open();
  Decoded decoded = DecodeAll(decoder, packets);
  EXPECT_GE(decoded.dropped, 1);
  ASSERT_EQ(decoded.pictures.size() + decoded.dropped, 6u);
  ASSERT_FALSE(decoded.alphaPlanes.empty());
  const std::vector<uint8_t>& last = decoded.alphaPlanes.back();
  EXPECT_EQ(std::count(last.begin(), last.end(), 255), static_cast<long>(last.size()));
}

// Garbage, truncated data, the other codec's data and empty chunks are
// refused without harm; decoding recovers at the next key frame.
TEST_F(VpxPictureDecoderTest, BadChunksAreRefusedAndDecodingRecovers) {
  test::WebmContents vp8 = test::ReadWebm("vp8_vorbis.webm");
  test::WebmContents vp9 = test::ReadWebm("vp9_vorbis_48k.webm");
  const std::vector<uint8_t>& key = vp8.videoPackets[0].chunks[0];
  std::vector<std::vector<uint8_t>> bad = {
      {},
      std::vector<uint8_t>(key.begin(), key.begin() + 20),
      std::vector<uint8_t>(key.begin(), key.begin() + key.size() / 2),
      std::vector<uint8_t>(4096, 0xA5),
      vp9.videoPackets[0].chunks[0],
  };
  bad[3][0] = 0x10;  // a key-frame-like tag with nonsense behind it
  VpxPictureDecoder decoder(VideoCodec::VP8);
  decoder.Open();
  int pictures = 0;
  for (const auto& chunk : bad) {
    if (!decoder.DecodeMain(chunk.data(), static_cast<uint32_t>(chunk.size()))) continue;
    pictures +=
        decoder.TakePictures([](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
                             [](YuvFrame* f) { ZEMFreeWithTracking(f); });
  }
  ASSERT_TRUE(decoder.DecodeMain(key.data(), static_cast<uint32_t>(key.size())));
  EXPECT_TRUE(decoder.LastFrameWasKeyFrame());
  std::vector<test::ExpectedPicture> expected = test::ReadExpectedPlanes("vp8_vorbis");
  std::vector<test::ExpectedPicture> got;
  decoder.TakePictures([](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
                       [&](YuvFrame* f) {
                         got.push_back(Checksums(*f));
                         ZEMFreeWithTracking(f);
                       });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].crcs, expected[0].crcs);
}

TEST_F(VpxPictureDecoderTest, AFrameThatCannotBeHadDropsOnlyThatPicture) {
  test::WebmContents media = test::ReadWebm("vp8_vorbis.webm");
  VpxPictureDecoder decoder(VideoCodec::VP8);
  decoder.Open();
  const auto& chunk = media.videoPackets[0].chunks[0];
  ASSERT_TRUE(decoder.DecodeMain(chunk.data(), static_cast<uint32_t>(chunk.size())));
  int delivered = decoder.TakePictures([](const YuvFrame::Geometry&) { return nullptr; },
                                       [](YuvFrame*) { ADD_FAILURE() << "nothing to deliver"; });
  EXPECT_EQ(delivered, 0);
}

// Every planar layout of 8 to 12 bits is taken: 4:2:0 (and monochrome) as
// 4:2:0, the rest as 4:4:4; NV12, 16 bits and an empty picture are not.
TEST_F(VpxPictureDecoderTest, EveryPlanarFormatUpToTwelveBitsIsTaken) {
  VpxPictureDecoder decoder(VideoCodec::VP9);
  struct Format {
    vpx_img_fmt_t fmt;
    unsigned xs, ys, depth, width;
    int32_t shift;  // of the frame; -1: not taken
  };
  for (Format f :
       {Format{VPX_IMG_FMT_I420, 1, 1, 8, 33, 1}, Format{VPX_IMG_FMT_I444, 0, 0, 8, 33, 0},
        Format{VPX_IMG_FMT_I422, 1, 0, 8, 33, 0}, Format{VPX_IMG_FMT_I440, 0, 1, 8, 33, 0},
        Format{VPX_IMG_FMT_I42016, 1, 1, 10, 33, 1}, Format{VPX_IMG_FMT_I42216, 1, 0, 12, 33, 0},
        Format{VPX_IMG_FMT_I44016, 0, 1, 10, 33, 0}, Format{VPX_IMG_FMT_I44416, 0, 0, 12, 33, 0},
        Format{VPX_IMG_FMT_I44416, 0, 0, 16, 33, -1}, Format{VPX_IMG_FMT_NV12, 1, 1, 8, 33, -1},
        Format{VPX_IMG_FMT_I420, 1, 1, 8, 0, -1}}) {
    vpx_image_t image;
    std::memset(&image, 0, sizeof(image));
    image.fmt = f.fmt;
    image.x_chroma_shift = f.xs;
    image.y_chroma_shift = f.ys;
    image.bit_depth = f.depth;
    image.d_w = f.width;
    image.d_h = 17;
    YuvFrame::Geometry g{};
    EXPECT_EQ(decoder.GeometryOf(image, &g), f.shift >= 0) << "format " << f.fmt;
    if (f.shift >= 0) {
      EXPECT_EQ(g.width, 33u);
      EXPECT_EQ(g.height, 17u);
      EXPECT_EQ(g.chromaShift, f.shift) << "format " << f.fmt;
    }
  }
}

}  // namespace

namespace {

// A 10-bit 4:2:2 picture with a 10-bit alpha picture is copied rounded to
// 8 bits, its chroma repeated to 4:4:4 and its alpha rounded too.
TEST_F(VpxPictureDecoderTest, HighBitDepthPicturesAndTheirAlphaAreRoundedOnTheCopy) {
  constexpr uint32_t kWidth = 5, kHeight = 2, kChromaWidth = 3;
  const std::vector<uint16_t> y = {0, 1, 2, 1021, 1023, 6, 5, 512, 513, 514};
  const std::vector<uint16_t> u = {100, 200, 1023, 4, 8, 12};
  const std::vector<uint16_t> v = {3, 7, 11, 15, 19, 23};
  const std::vector<uint16_t> a = {1023, 0, 2, 3, 4, 5, 6, 7, 8, 1018};
  vpx_image_t image{}, alpha{};
  image.fmt = VPX_IMG_FMT_I42216;
  alpha.fmt = VPX_IMG_FMT_I42016;
  image.bit_depth = alpha.bit_depth = 10;
  image.d_w = alpha.d_w = kWidth;
  image.d_h = alpha.d_h = kHeight;
  image.x_chroma_shift = 1;
  alpha.x_chroma_shift = alpha.y_chroma_shift = 1;
  image.planes[VPX_PLANE_Y] = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(y.data()));
  image.planes[VPX_PLANE_U] = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(u.data()));
  image.planes[VPX_PLANE_V] = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(v.data()));
  alpha.planes[VPX_PLANE_Y] = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(a.data()));
  image.stride[VPX_PLANE_Y] = alpha.stride[VPX_PLANE_Y] = 2 * kWidth;
  image.stride[VPX_PLANE_U] = image.stride[VPX_PLANE_V] = 2 * kChromaWidth;

  VpxPictureDecoder decoder(VideoCodec::VP9);
  YuvFrame::Geometry geometry{};
  ASSERT_TRUE(decoder.GeometryOf(image, &geometry));
  geometry.withAlpha = true;
  YuvFrame* frame = YuvFrame::Allocate(geometry);
  ASSERT_NE(frame, nullptr);
  VpxPictureDecoder::CopyPicture(image, &alpha, *frame);
  ASSERT_EQ(frame->chromaShift, 0);
  using Bytes = std::vector<uint8_t>;
  EXPECT_EQ(Packed(frame->planeY, frame->strideY, kWidth, kHeight),
            (Bytes{0, 0, 1, 255, 255, 2, 1, 128, 128, 129}));
  EXPECT_EQ(Packed(frame->planeU, frame->strideC, kWidth, kHeight),
            (Bytes{25, 25, 50, 50, 255, 1, 1, 2, 2, 3}));
  EXPECT_EQ(Packed(frame->planeV, frame->strideC, kWidth, kHeight),
            (Bytes{1, 1, 2, 2, 3, 4, 4, 5, 5, 6}));
  EXPECT_EQ(Packed(frame->planeA, frame->strideA, kWidth, kHeight),
            (Bytes{255, 0, 1, 1, 1, 1, 2, 2, 2, 255}));
  ZEMFreeWithTracking(frame);
}

// Large planes (copied with streaming stores) and small ones arrive whole,
// whatever their widths, strides and alignment.
TEST_F(VpxPictureDecoderTest, CopiedPlanesEqualTheImageAtAnySize) {
  for (uint32_t width : {1001u, 1920u, 37u}) {
    const uint32_t height = width == 37 ? 5 : 301;
    const int stride = static_cast<int>(width) + 35;
    const int chromaStride = stride / 2 + 3;
    std::vector<uint8_t> y(size_t(stride) * height + 1), u(size_t(chromaStride) * height),
        v(size_t(chromaStride) * height), a(size_t(stride) * height + 1);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 3 + 1);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 5 + 2);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 11 + 3);
    vpx_image_t image{}, alpha{};
    image.fmt = alpha.fmt = VPX_IMG_FMT_I420;
    image.d_w = alpha.d_w = width;
    image.d_h = alpha.d_h = height;
    image.x_chroma_shift = image.y_chroma_shift = 1;
    image.planes[VPX_PLANE_Y] = y.data() + 1;  // rows off 16-byte alignment
    image.planes[VPX_PLANE_U] = u.data();
    image.planes[VPX_PLANE_V] = v.data();
    image.stride[VPX_PLANE_Y] = stride;
    image.stride[VPX_PLANE_U] = image.stride[VPX_PLANE_V] = chromaStride;
    alpha.planes[VPX_PLANE_Y] = a.data() + 1;
    alpha.stride[VPX_PLANE_Y] = stride;

    YuvFrame* frame = YuvFrame::Allocate({width, height, 1, true});
    ASSERT_NE(frame, nullptr);
    VpxPictureDecoder::CopyPicture(image, &alpha, *frame);
    const uint32_t cw = frame->ChromaWidth();
    const uint32_t ch = frame->ChromaHeight();
    EXPECT_EQ(Packed(frame->planeY, frame->strideY, width, height),
              Packed(y.data() + 1, stride, width, height))
        << width;
    EXPECT_EQ(Packed(frame->planeU, frame->strideC, cw, ch),
              Packed(u.data(), chromaStride, cw, ch));
    EXPECT_EQ(Packed(frame->planeV, frame->strideC, cw, ch),
              Packed(v.data(), chromaStride, cw, ch));
    EXPECT_EQ(Packed(frame->planeA, frame->strideA, width, height),
              Packed(a.data() + 1, stride, width, height))
        << width;
    ZEMFreeWithTracking(frame);
  }
}

}  // namespace

class VpxThreadChangeTest : public VpxPictureDecoderTest,
                            public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};

// A decoder that is ahead of its consumer drops to the threads its picture
// size needs at the first key frame after a full window, for the main and
// the alpha decoder alike, and the new decoders carry on bit-exactly.
TEST_P(VpxThreadChangeTest, ThreadsDropAtAKeyFrameAndThePlanesStayExact) {
  const std::string name = std::get<0>(GetParam());
  const bool withBuffers = std::get<1>(GetParam());
  test::WebmContents media = test::ReadWebm(name + ".webm");
  ASSERT_TRUE(media.ok);
  std::vector<test::ExpectedPicture> expected = test::ReadExpectedPlanes(name);
  ASSERT_EQ(expected.size(), media.videoPackets.size());
  ZemMutex poolMutex("VpxThreadChangeTest", "poolMutex", 0);
  VpxFrameBuffers buffers(poolMutex);
  VpxPictureDecoder decoder(media.video.codec, withBuffers ? &buffers : nullptr);
  decoder.Open();
  std::vector<uint32_t> threads;  // before each packet's pictures are taken
  std::vector<test::ExpectedPicture> got;
  for (const test::PacketData& packet : media.videoPackets) {
    ASSERT_TRUE(decoder.DecodeChunk(
        packet.hasAlpha, packet.alpha.data(), static_cast<uint32_t>(packet.alpha.size()),
        packet.chunks[0].data(), static_cast<uint32_t>(packet.chunks[0].size())));
    threads.push_back(decoder.Threads());
    decoder.TakePictures([](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
                         [&](YuvFrame* frame) {
                           decoder.OnPictureHandedOn(true);
                           got.push_back(Checksums(*frame));
                           if (!buffers.Return(frame)) ZEMFreeWithTracking(frame);
                         });
  }
  // The fixtures have key frames at pictures 0 and 30.
  const uint32_t full = VpxCodecs::DecoderThreads();
  for (size_t i = 0; i < threads.size(); ++i) {
    EXPECT_EQ(threads[i], i < VpxThreadCount::kWindow ? full : 1u) << "packet " << i;
  }
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].crcs, expected[i].crcs) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VpxThreadChangeTest,
                         ::testing::Combine(::testing::Values("vp8_alpha", "vp9_alpha"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_InFrameBuffers" : "_Copied");
                         });

// Ahead for a window, then behind for one: the threads drop at the next key
// frame and come back at the one after, and the pictures equal those of a
// decoder that never changed its threads.
TEST_F(VpxPictureDecoderTest, ThreadsRiseAgainOnceTheDecoderFallsBehind) {
  test::WebmContents media = test::ReadWebm("vp9_60fps.webm");  // key frames every 15
  ASSERT_TRUE(media.ok);
  VpxPictureDecoder steady(media.video.codec);
  steady.Open();
  const Decoded expected = DecodeAll(steady, media.videoPackets);
  VpxPictureDecoder decoder(media.video.codec);
  decoder.Open();
  std::vector<uint32_t> threads;
  std::vector<test::ExpectedPicture> got;
  for (const test::PacketData& packet : media.videoPackets) {
    ASSERT_TRUE(decoder.DecodeChunk(false, nullptr, 0, packet.chunks[0].data(),
                                    static_cast<uint32_t>(packet.chunks[0].size())));
    threads.push_back(decoder.Threads());
    decoder.TakePictures([](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
                         [&](YuvFrame* frame) {
                           decoder.OnPictureHandedOn(got.size() < VpxThreadCount::kWindow);
                           got.push_back(Checksums(*frame));
                           ZEMFreeWithTracking(frame);
                         });
  }
  const uint32_t full = VpxCodecs::DecoderThreads();
  ASSERT_EQ(threads.size(), 120u);
  for (size_t i = 0; i < threads.size(); ++i) {
    const bool low = i >= VpxThreadCount::kWindow && i < 2 * VpxThreadCount::kWindow;
    EXPECT_EQ(threads[i], low ? 1u : full) << "packet " << i;
  }
  ASSERT_EQ(got.size(), expected.pictures.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].crcs, expected.pictures[i].crcs) << "picture " << i;
  }
}

class VpxFailedFrameTest : public VpxPictureDecoderTest,
                           public ::testing::WithParamInterface<const char*> {};

// A frame decoded against references it was not made for (one from later in
// the group of pictures, as a seek could once hand over) fails in libvpx's
// threaded VP9 decoder; from the next key frame on the pictures equal a new
// decoder's that starts there, main and alpha planes alike.
TEST_P(VpxFailedFrameTest, PicturesFromTheNextKeyFrameAreThoseOfANewDecoder) {
  test::WebmContents media = test::ReadWebm(std::string(GetParam()) + ".webm");
  ASSERT_TRUE(media.ok);
  const std::vector<test::PacketData>& all = media.videoPackets;
  constexpr size_t kKey = 15;  // the fixtures' second key frame
  ASSERT_GT(all.size(), kKey + 1);
  const std::vector<test::PacketData> fromKey(all.begin() + kKey, all.end());
  VpxPictureDecoder fresh(media.video.codec, nullptr, 1);
  fresh.Open();
  const Decoded expected = DecodeAll(fresh, fromKey);
  int failed = 0;
  for (size_t stale = 3; stale < kKey; ++stale) {
    std::vector<test::PacketData> packets(all.begin(), all.begin() + 3);
    packets.push_back(all[stale]);
    packets.insert(packets.end(), fromKey.begin(), fromKey.end());
    VpxPictureDecoder decoder(media.video.codec, nullptr, 4);
    decoder.Open();
    const Decoded got = DecodeAll(decoder, packets);
    failed += got.dropped;
    ASSERT_GE(got.pictures.size(), expected.pictures.size());
    const size_t first = got.pictures.size() - expected.pictures.size();
    for (size_t i = 0; i < expected.pictures.size(); ++i) {
      EXPECT_EQ(got.pictures[first + i].crcs, expected.pictures[i].crcs)
          << "stale packet " << stale << ", picture " << i << " after the key frame";
    }
    ASSERT_GE(got.alphaPlanes.size(), expected.alphaPlanes.size());
    for (size_t i = 0; i < expected.alphaPlanes.size(); ++i) {
      EXPECT_EQ(got.alphaPlanes[got.alphaPlanes.size() - expected.alphaPlanes.size() + i],
                expected.alphaPlanes[i])
          << "stale packet " << stale << ", alpha " << i;
    }
  }
  EXPECT_GT(failed, 0) << "no stale packet failed: the case shows nothing";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VpxFailedFrameTest, ::testing::Values("vp9_60fps", "vp9_alpha"));

struct RowThreadsCase {
  const char* name;
  uint32_t threads;
  bool rowThreads;  // of the main decoder from the first key frame on
};
void PrintTo(const RowThreadsCase& c, std::ostream* os) { *os << c.name << "_" << c.threads; }

class VpxRowThreadsTest : public VpxPictureDecoderTest,
                          public ::testing::WithParamInterface<RowThreadsCase> {};

// A VP9 decoder splits tiles into rows only when the key frame has fewer tile
// columns than the decoder has threads (the alpha decoder by its own data),
// and the pictures equal the reference decode either way.
TEST_P(VpxRowThreadsTest, RowThreadingFollowsTheTileColumnsAndThePlanesStayExact) {
  const RowThreadsCase& c = GetParam();
  test::WebmContents media = test::ReadWebm(std::string(c.name) + ".webm");
  ASSERT_TRUE(media.ok);
  std::vector<test::ExpectedPicture> expected = test::ReadExpectedPlanes(c.name);
  ASSERT_EQ(expected.size(), media.videoPackets.size());
  ZemMutex poolMutex("VpxRowThreadsTest", "poolMutex", 0);
  VpxFrameBuffers buffers(poolMutex);
  VpxPictureDecoder decoder(media.video.codec, &buffers, c.threads);
  decoder.Open();
  EXPECT_EQ(decoder.RowThreads(), media.video.codec == VideoCodec::VP9 && c.threads > 1);
  std::vector<test::ExpectedPicture> got;
  for (size_t i = 0; i < media.videoPackets.size(); ++i) {
    const test::PacketData& packet = media.videoPackets[i];
    ASSERT_TRUE(decoder.DecodeChunk(
        packet.hasAlpha, packet.alpha.data(), static_cast<uint32_t>(packet.alpha.size()),
        packet.chunks[0].data(), static_cast<uint32_t>(packet.chunks[0].size())));
    EXPECT_EQ(decoder.Threads(), c.threads) << "packet " << i;
    EXPECT_EQ(decoder.RowThreads(), c.rowThreads) << "packet " << i;
    EXPECT_EQ(decoder.AlphaRowThreads(), packet.hasAlpha && c.rowThreads) << "packet " << i;
    decoder.TakePictures([](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
                         [&](YuvFrame* frame) {
                           got.push_back(Checksums(*frame));
                           if (!buffers.Return(frame)) ZEMFreeWithTracking(frame);
                         });
  }
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].crcs, expected[i].crcs) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, VpxRowThreadsTest,
    ::testing::Values(RowThreadsCase{"vp9_vorbis_48k", 1, false},
                      RowThreadsCase{"vp9_vorbis_48k", 4, true},
                      RowThreadsCase{"vp9_alpha", 1, false}, RowThreadsCase{"vp9_alpha", 4, true},
                      RowThreadsCase{"vp9_tiles2", 2, false}, RowThreadsCase{"vp9_tiles2", 4, true},
                      RowThreadsCase{"vp9_tiles4", 2, false},
                      RowThreadsCase{"vp9_tiles4", 4, false}, RowThreadsCase{"vp9_tiles4", 8, true},
                      RowThreadsCase{"vp8_vorbis", 4, false}),
    [](const auto& info) {
      return std::string(info.param.name) + "_" + std::to_string(info.param.threads) + "threads";
    });

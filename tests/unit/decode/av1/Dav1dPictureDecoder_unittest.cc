#include "decode/av1/Dav1dPictureDecoder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <tuple>

#include "PictureDecoderDriver.h"
#include "TestExpected.h"
#include "TestSupport.h"
#include "TestWebmReader.h"
#include "decode/convert/ConvertPicture.h"

namespace {

using test::Checksums;

struct Decoded {
  std::vector<test::ExpectedPicture> pictures;
  int dropped = 0;  // chunks DecodeChunk refused
  int inPlace = 0;  // pictures handed on in their picture buffers
};

// The decode thread's per-chunk steps over `packets`; each picture is checked
// and given back only after `held` later pictures were decoded, as the
// queues hold them while dav1d decodes on.
Decoded DecodeAll(Dav1dPictureDecoder& decoder, const std::vector<test::PacketData>& packets,
                  Dav1dPictureBuffers* buffers = nullptr, size_t held = 0) {
  Decoded out;
  auto finish = [&](YuvFrame* frame) {
    out.pictures.push_back(Checksums(*frame));
    if (buffers != nullptr && buffers->Return(frame)) {
      ++out.inPlace;
    } else {
      ZEMFreeWithTracking(frame);
    }
  };
  out.dropped = test::DecodeChunks(decoder, packets, held, finish);
  return out;
}

void ExpectPlanes(const Decoded& decoded, const std::vector<test::ExpectedPicture>& expected) {
  ASSERT_EQ(decoded.pictures.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(decoded.pictures[i].width, expected[i].width) << "picture " << i;
    EXPECT_EQ(decoded.pictures[i].height, expected[i].height) << "picture " << i;
    EXPECT_EQ(decoded.pictures[i].crcs, expected[i].crcs) << "picture " << i;
  }
}

class Dav1dPictureDecoderTest : public test::TrackedLeakCheck {};

// Frame threading whatever the machine's cores; and none.
constexpr Dav1dThreading kFrameThreaded{4, 4};
constexpr Dav1dThreading kOneAtATime{1, 1};

struct FixtureCase {
  const char* name;
  bool inPlace;  // 8-bit 4:2:0 or 4:4:4: shown from the picture buffers
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class Dav1dFixtureTest : public Dav1dPictureDecoderTest,
                         public ::testing::WithParamInterface<std::tuple<FixtureCase, bool>> {};

// Every plane of every picture equals ffmpeg's libdav1d decode (rounded to
// 8 bits and widened as ReducePicture does), both copied and decoded into
// picture buffers that are held while later pictures are decoded.
TEST_P(Dav1dFixtureTest, PlanesEqualTheReferenceDecode) {
  const FixtureCase& c = std::get<0>(GetParam());
  const bool withBuffers = std::get<1>(GetParam());
  test::WebmContents media = test::ReadWebm(std::string(c.name) + ".webm");
  ASSERT_TRUE(media.ok);
  ASSERT_EQ(media.video.codec, VideoCodec::AV1);
  std::vector<test::ExpectedPicture> expected = test::ReadExpectedPlanes(c.name);
  ASSERT_FALSE(expected.empty());
  ZemMutex poolMutex("Dav1dFixtureTest", "poolMutex", 0);
  Dav1dPictureBuffers buffers(poolMutex);
  // Into picture buffers with frame threading (pictures come out of later
  // chunks and at the drain), copied one picture per chunk.
  Dav1dPictureDecoder decoder(withBuffers ? &buffers : nullptr,
                              withBuffers ? kFrameThreaded : kOneAtATime);
  decoder.Open();
  Decoded decoded =
      DecodeAll(decoder, media.videoPackets, withBuffers ? &buffers : nullptr, withBuffers ? 6 : 0);
  EXPECT_EQ(decoded.dropped, 0);
  EXPECT_FALSE(decoder.IsAlphaActive());
  ExpectPlanes(decoded, expected);
  EXPECT_EQ(decoded.inPlace, withBuffers && c.inPlace ? static_cast<int>(expected.size()) : 0);
  decoder.Close();
  if (withBuffers) {
    EXPECT_GT(buffers.BufferCount(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Dav1dFixtureTest,
                         ::testing::Combine(::testing::Values(FixtureCase{"av1_opus", true},
                                                              FixtureCase{"av1_444", true},
                                                              FixtureCase{"av1_420_10bit", false},
                                                              FixtureCase{"av1_422_12bit", false},
                                                              FixtureCase{"av1_mono", false}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_InPictureBuffers" : "_Copied");
                         });

class Dav1dConvertedFixtureTest : public Dav1dPictureDecoderTest,
                                  public ::testing::WithParamInterface<const char*> {};

// Every picture converts to the BGRA bytes and average colour of the
// reference conversion of ffmpeg's decode.
TEST_P(Dav1dConvertedFixtureTest, BgraEqualsTheReferenceConversion) {
  const std::string name = GetParam();
  test::WebmContents media = test::ReadWebm(name + ".webm");
  ASSERT_TRUE(media.ok);
  std::vector<test::ExpectedBgra> expected = test::ReadExpectedBgra(name);
  ASSERT_FALSE(expected.empty());
  ZemMutex poolMutex("Dav1dConvertedFixtureTest", "poolMutex", 0);
  Dav1dPictureBuffers buffers(poolMutex);
  Dav1dPictureDecoder decoder(&buffers);
  decoder.Open();
  std::vector<test::ExpectedBgra> got;
  auto take = [&] {
    decoder.TakePictures([](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
                         [&](YuvFrame* yuv) {
                           got.push_back(test::ConvertedChecksum(*yuv));
                           if (!buffers.Return(yuv)) ZEMFreeWithTracking(yuv);
                         });
  };
  for (const test::PacketData& packet : media.videoPackets) {
    ASSERT_TRUE(decoder.DecodeChunk(false, nullptr, 0, packet.chunks[0].data(),
                                    static_cast<uint32_t>(packet.chunks[0].size())));
    take();
  }
  ASSERT_TRUE(decoder.Drain());
  take();
  test::ExpectBgraEqual(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Dav1dConvertedFixtureTest,
                         ::testing::Values("av1_opus", "av1_444", "av1_420_10bit", "av1_422_12bit",
                                           "av1_mono"));

struct AlphaCase {
  const char* alphaFixture;  // whose video packets are the alpha data
  VideoCodec alphaCodec;
  size_t referencePlane;  // which plane of its reference is the alpha plane
  bool inPlace;
};
void PrintTo(const AlphaCase& c, std::ostream* os) { *os << c.alphaFixture; }

class Dav1dAlphaTest : public Dav1dPictureDecoderTest,
                       public ::testing::WithParamInterface<AlphaCase> {};

// An AV1 track's alpha is decoded with the codec of its first alpha frame:
// AV1 (a second dav1d context), VP9 or VP8. Here the alpha data of
// av1_opus.webm is another fixture's video (the same size and picture
// count), so each alpha plane is that fixture's reference luma (or, for VP8
// alpha, its reference alpha).
TEST_P(Dav1dAlphaTest, AlphaIsDecodedWithTheCodecOfTheFirstAlphaFrame) {
  const AlphaCase& c = GetParam();
  test::WebmContents media = test::ReadWebm("av1_opus.webm");
  test::WebmContents alpha = test::ReadWebm(std::string(c.alphaFixture) + ".webm");
  ASSERT_EQ(media.videoPackets.size(), alpha.videoPackets.size());
  for (size_t i = 0; i < media.videoPackets.size(); ++i) {
    media.videoPackets[i].hasAlpha = true;
    media.videoPackets[i].alpha = alpha.videoPackets[i].hasAlpha ? alpha.videoPackets[i].alpha
                                                                 : alpha.videoPackets[i].chunks[0];
  }
  ZemMutex poolMutex("Dav1dAlphaTest", "poolMutex", 0);
  Dav1dPictureBuffers buffers(poolMutex);
  Dav1dPictureDecoder decoder(&buffers);
  decoder.Open();
  Decoded decoded = DecodeAll(decoder, media.videoPackets, &buffers, 6);
  EXPECT_EQ(decoder.GetAlphaCodec(), c.alphaCodec);
  EXPECT_EQ(decoded.dropped, 0);
  std::vector<test::ExpectedPicture> expected = test::ReadExpectedPlanes("av1_opus");
  std::vector<test::ExpectedPicture> expectedAlpha = test::ReadExpectedPlanes(c.alphaFixture);
  ASSERT_EQ(decoded.pictures.size(), expected.size());
  ASSERT_EQ(expectedAlpha.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    std::vector<uint32_t> crcs = expected[i].crcs;
    crcs.push_back(expectedAlpha[i].crcs[c.referencePlane]);
    EXPECT_EQ(decoded.pictures[i].crcs, crcs) << "picture " << i;
  }
  EXPECT_EQ(decoded.inPlace, c.inPlace ? static_cast<int>(expected.size()) : 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Dav1dAlphaTest,
                         ::testing::Values(AlphaCase{"av1_opus", VideoCodec::AV1, 0, true},
                                           AlphaCase{"vp9_vorbis_48k", VideoCodec::VP9, 0, false},
                                           AlphaCase{"vp8_alpha", VideoCodec::VP8, 3, false}));

TEST_F(Dav1dPictureDecoderTest, AlphaThatStartsLaterIsNeverDecoded) {
  test::WebmContents media = test::ReadWebm("av1_opus.webm");
  for (size_t i = 1; i < media.videoPackets.size(); ++i) {
    media.videoPackets[i].hasAlpha = true;
    media.videoPackets[i].alpha = media.videoPackets[i].chunks[0];
  }
  Dav1dPictureDecoder decoder;
  decoder.Open();
  Decoded decoded = DecodeAll(decoder, media.videoPackets);
  EXPECT_FALSE(decoder.IsAlphaActive());
  EXPECT_EQ(decoder.GetAlphaCodec(), VideoCodec::None);
  ExpectPlanes(decoded, test::ReadExpectedPlanes("av1_opus"));
}

// With alpha active, a chunk whose alpha fails yields no picture; a chunk
// without alpha data gets an opaque alpha plane, not stale samples.
TEST_F(Dav1dPictureDecoderTest, FailedAlphaDropsTheChunkAndMissingAlphaIsOpaque) {
  test::WebmContents media = test::ReadWebm("av1_opus.webm");
  test::WebmContents alpha = test::ReadWebm("vp8_alpha.webm");
  auto& packets = media.videoPackets;
  packets.resize(6);
  for (size_t i = 0; i < packets.size(); ++i) {
    packets[i].hasAlpha = true;
    packets[i].alpha = alpha.videoPackets[i].alpha;
  }
  packets[3].alpha.assign(packets[3].alpha.size(), 0xFF);
  packets[5].hasAlpha = false;
  packets[5].alpha.clear();
  ZemMutex poolMutex("Dav1dPictureDecoderTest", "poolMutex", 0);
  Dav1dPictureBuffers buffers(poolMutex);
  Dav1dPictureDecoder decoder(&buffers);
  decoder.Open();
  std::vector<uint8_t> lastAlpha;
  int dropped = 0;
  for (const test::PacketData& packet : packets) {
    if (!decoder.DecodeChunk(packet.hasAlpha, packet.alpha.data(),
                             static_cast<uint32_t>(packet.alpha.size()), packet.chunks[0].data(),
                             static_cast<uint32_t>(packet.chunks[0].size()))) {
      ++dropped;
      continue;
    }
    decoder.TakePictures([](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
                         [&](YuvFrame* frame) {
                           ASSERT_NE(frame->planeA, nullptr);
                           lastAlpha.assign(frame->planeA, frame->planeA + frame->width);
                           ZEMFreeWithTracking(frame);
                         });
  }
  EXPECT_GE(dropped, 1);
  ASSERT_EQ(lastAlpha.size(), 96u);
  EXPECT_EQ(std::count(lastAlpha.begin(), lastAlpha.end(), 255), 96);
}

// Garbage, truncated data, another codec's data and empty chunks are refused
// without harm; decoding recovers at the next key frame.
TEST_F(Dav1dPictureDecoderTest, BadChunksAreRefusedAndDecodingRecovers) {
  test::WebmContents media = test::ReadWebm("av1_opus.webm");
  test::WebmContents vp9 = test::ReadWebm("vp9_vorbis_48k.webm");
  const std::vector<uint8_t>& key = media.videoPackets[0].chunks[0];
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      std::vector<uint8_t>(key.begin(), key.begin() + 20),
      std::vector<uint8_t>(key.begin(), key.begin() + key.size() / 2),
      std::vector<uint8_t>(4096, 0xA5),
      vp9.videoPackets[0].chunks[0],
  };
  Dav1dPictureDecoder decoder(nullptr, kOneAtATime);
  decoder.Open();
  for (const auto& chunk : bad) {
    EXPECT_FALSE(
        decoder.DecodeChunk(false, nullptr, 0, chunk.data(), static_cast<uint32_t>(chunk.size())));
    EXPECT_EQ(decoder.TakePictures([](const YuvFrame::Geometry&) -> YuvFrame* { return nullptr; },
                                   [](YuvFrame*) {}),
              0);
  }
  EXPECT_FALSE(decoder.DecodeChunk(false, nullptr, 0, nullptr, 0));
  Decoded decoded = DecodeAll(decoder, media.videoPackets);
  EXPECT_EQ(decoded.dropped, 0);
  ExpectPlanes(decoded, test::ReadExpectedPlanes("av1_opus"));
}

// With frame threading a picture comes out of a later chunk (or the drain),
// yet carries its own packet's timestamp, preroll flag and frame type.
TEST_F(Dav1dPictureDecoderTest, EachPictureCarriesTheTagOfItsOwnPacket) {
  test::WebmContents media = test::ReadWebm("av1_opus.webm");
  const size_t count = media.videoPackets.size();
  ASSERT_GT(count, 16u);
  Dav1dPictureDecoder decoder(nullptr, kFrameThreaded);
  decoder.Open();
  std::vector<PictureTag> tags;
  std::vector<int64_t> frameTimes;
  size_t heldBack = 0;  // chunks after which fewer pictures than chunks had come out
  auto take = [&] {
    decoder.TakePictures(
        [&](const PictureTag& tag) {
          tags.push_back(tag);
          return true;
        },
        [](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
        [&](YuvFrame* frame) {
          frameTimes.push_back(frame->timestamp);
          ZEMFreeWithTracking(frame);
        });
  };
  for (size_t i = 0; i < count; ++i) {
    const auto& chunk = media.videoPackets[i].chunks[0];
    const PictureTag tag{static_cast<int64_t>(i) * 1000 + 7, i % 3 == 1, false};
    ASSERT_TRUE(decoder.DecodeChunk(tag, false, nullptr, 0, chunk.data(),
                                    static_cast<uint32_t>(chunk.size())));
    take();
    if (tags.size() < i + 1) ++heldBack;
  }
  ASSERT_TRUE(decoder.Drain());
  take();
  EXPECT_GT(heldBack, 0u);
  ASSERT_EQ(tags.size(), count);
  std::vector<size_t> keys;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(tags[i].timestamp, static_cast<int64_t>(i) * 1000 + 7) << "picture " << i;
    EXPECT_EQ(tags[i].preroll, i % 3 == 1) << "picture " << i;
    if (tags[i].keyFrame) keys.push_back(i);
  }
  EXPECT_EQ(keys, (std::vector<size_t>{0, 15}));
  EXPECT_EQ(frameTimes.size(), count);
  EXPECT_EQ(frameTimes.front(), 7);
}

// A seek drops the pictures in flight; decoding goes on from the next key
// frame with the references kept.
TEST_F(Dav1dPictureDecoderTest, FlushDropsThePicturesInFlight) {
  test::WebmContents media = test::ReadWebm("av1_opus.webm");
  std::vector<test::ExpectedPicture> expected = test::ReadExpectedPlanes("av1_opus");
  Dav1dPictureDecoder decoder(nullptr, kFrameThreaded);
  decoder.Open();
  std::vector<test::PacketData> before(media.videoPackets.begin(), media.videoPackets.begin() + 6);
  std::vector<test::PacketData> after(media.videoPackets.begin() + 15, media.videoPackets.end());
  for (const test::PacketData& packet : before) {
    ASSERT_TRUE(decoder.DecodeChunk(false, nullptr, 0, packet.chunks[0].data(),
                                    static_cast<uint32_t>(packet.chunks[0].size())));
  }
  decoder.Flush();
  EXPECT_EQ(decoder.TakePictures([](const YuvFrame::Geometry&) -> YuvFrame* { return nullptr; },
                                 [](YuvFrame*) {}),
            0);
  Decoded decoded = DecodeAll(decoder, after);
  EXPECT_EQ(decoded.dropped, 0);
  ExpectPlanes(decoded, std::vector<test::ExpectedPicture>(expected.begin() + 15, expected.end()));
}

// A picture that fails while others are in flight is reported with the time
// of its own packet; the pictures around it come out.
TEST_F(Dav1dPictureDecoderTest, AFailedPictureInFlightIsReportedWithItsOwnTime) {
  test::WebmContents media = test::ReadWebm("av1_opus.webm");
  std::vector<test::ExpectedPicture> expected = test::ReadExpectedPlanes("av1_opus");
  ASSERT_GT(media.videoPackets.size(), 16u);
  // The key frame of the second group, cut short: its header parses, its
  // tiles do not.
  std::vector<uint8_t>& key = media.videoPackets[15].chunks[0];
  key.resize(key.size() * 3 / 4);
  Dav1dPictureDecoder decoder(nullptr, kFrameThreaded);
  decoder.Open();
  std::vector<int64_t> failures;
  std::vector<int64_t> shown;
  auto take = [&] {
    decoder.TakePictures([](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
                         [&](YuvFrame* frame) {
                           shown.push_back(frame->timestamp);
                           ZEMFreeWithTracking(frame);
                         });
  };
  for (size_t i = 0; i < media.videoPackets.size(); ++i) {
    const auto& chunk = media.videoPackets[i].chunks[0];
    const PictureTag tag{static_cast<int64_t>(i), false, false};
    if (!decoder.DecodeChunk(tag, false, nullptr, 0, chunk.data(),
                             static_cast<uint32_t>(chunk.size()))) {
      failures.push_back(decoder.FailureTime());
    }
    take();
  }
  if (!decoder.Drain()) failures.push_back(decoder.FailureTime());
  take();
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.front(), 15);
  std::vector<int64_t> firstGroup;
  for (int64_t i = 0; i < 15; ++i) firstGroup.push_back(i);
  ASSERT_GE(shown.size(), 15u);
  EXPECT_EQ(std::vector<int64_t>(shown.begin(), shown.begin() + 15), firstGroup);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 15), 0);
}

}  // namespace

#include "decode/vpx/Vp9FrameHeader.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "TestWebmReader.h"

namespace {

using Kind = Vp9FrameHeader::Kind;

// The first frame of a packet: a superframe's index (its last byte
// 0b110SSFFF, repeated at the index's start) gives the frame sizes.
std::vector<uint8_t> FirstFrame(const std::vector<uint8_t>& packet) {
  const uint8_t marker = packet.back();
  if ((marker & 0xe0) != 0xc0) return packet;
  const size_t bytes = ((marker >> 3) & 3u) + 1;
  const size_t frames = (marker & 7u) + 1;
  const size_t index = 2 + bytes * frames;
  if (packet.size() < index || packet[packet.size() - index] != marker) return packet;
  size_t first = 0;
  for (size_t i = 0; i < bytes; ++i)
    first |= size_t{packet[packet.size() - index + 1 + i]} << 8 * i;
  return std::vector<uint8_t>(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(first));
}

bool LibvpxSaysKeyFrame(const std::vector<uint8_t>& frame) {
  vpx_codec_stream_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.sz = sizeof(info);
  return vpx_codec_peek_stream_info(vpx_codec_vp9_dx(), frame.data(),
                                    static_cast<unsigned int>(frame.size()),
                                    &info) == VPX_CODEC_OK &&
         info.is_kf != 0;
}

// Where the header says the tiles start, each tile but the last is led by
// its size (4 bytes, big-endian): those sizes must land inside the frame,
// which they do only when every header field was read at its true length.
bool TileSizesFit(const Vp9FrameHeader& header, const std::vector<uint8_t>& frame) {
  size_t at = size_t{header.uncompressedHeaderSize} + header.compressedHeaderSize;
  const uint32_t tiles = header.TileColumns() << header.tileRowsLog2;
  for (uint32_t tile = 0; tile + 1 < tiles; ++tile) {
    if (at + 4 > frame.size()) return false;
    const size_t size = (size_t{frame[at]} << 24) | (size_t{frame[at + 1]} << 16) |
                        (size_t{frame[at + 2]} << 8) | frame[at + 3];
    at += 4 + size;
  }
  return at < frame.size();
}

struct FixtureCase {
  const char* name;
  uint32_t profile, bitDepth, subsamplingX, subsamplingY, width, height, tileColumnsLog2;
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class Vp9FrameHeaderFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

// Every key frame of the fixture reads as what the encoder was told (tile
// columns: -tile-columns in make_fixtures.sh, within the width's range), and
// every other frame as an inter frame, as libvpx sees them.
TEST_P(Vp9FrameHeaderFixtureTest, KeyFramesReadAsEncoded) {
  const FixtureCase& c = GetParam();
  test::WebmContents media = test::ReadWebm(std::string(c.name) + ".webm");
  ASSERT_TRUE(media.ok);
  int keys = 0;
  for (size_t i = 0; i < media.videoPackets.size(); ++i) {
    const std::vector<uint8_t> frame = FirstFrame(media.videoPackets[i].chunks[0]);
    const Vp9FrameHeader header = Vp9FrameHeader::Read(frame.data(), frame.size());
    const bool key = LibvpxSaysKeyFrame(frame);
    EXPECT_EQ(header.keyFrame, key) << "packet " << i;
    EXPECT_EQ(header.profile, c.profile) << "packet " << i;
    if (!key) {
      EXPECT_NE(header.kind, Kind::Unknown) << "packet " << i;
      continue;
    }
    ++keys;
    ASSERT_EQ(header.kind, Kind::Intra) << "packet " << i;
    EXPECT_EQ(header.bitDepth, c.bitDepth);
    EXPECT_EQ(header.subsamplingX, c.subsamplingX);
    EXPECT_EQ(header.subsamplingY, c.subsamplingY);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(header.renderWidth, c.width);
    EXPECT_EQ(header.renderHeight, c.height);
    EXPECT_EQ(header.tileColumnsLog2, c.tileColumnsLog2) << "packet " << i;
    EXPECT_EQ(header.tileRowsLog2, 0u);
    EXPECT_TRUE(TileSizesFit(header, frame)) << "packet " << i;
  }
  EXPECT_GT(keys, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Vp9FrameHeaderFixtureTest,
                         ::testing::Values(FixtureCase{"vp9_60fps", 0, 8, 1, 1, 96, 64, 0},
                                           FixtureCase{"odd_161x121_vp9", 0, 8, 1, 1, 161, 121, 0},
                                           FixtureCase{"vp9_444", 1, 8, 0, 0, 96, 64, 0},
                                           FixtureCase{"vp9_422", 1, 8, 1, 0, 65, 49, 0},
                                           FixtureCase{"vp9_440", 1, 8, 0, 1, 65, 49, 0},
                                           FixtureCase{"vp9_420_10bit", 2, 10, 1, 1, 65, 49, 0},
                                           FixtureCase{"vp9_444_12bit", 3, 12, 0, 0, 65, 49, 0},
                                           FixtureCase{"vp9_tiles2", 0, 8, 1, 1, 512, 64, 1},
                                           FixtureCase{"vp9_tiles4", 0, 8, 1, 1, 1024, 64, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes a header field by field, most significant bit first.
class BitWriter {
 public:
  BitWriter& Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (m_bits % 8 == 0) m_bytes.push_back(0);
      if ((value >> i) & 1u) m_bytes.back() |= static_cast<uint8_t>(0x80u >> (m_bits % 8));
      ++m_bits;
    }
    return *this;
  }
  std::vector<uint8_t> Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_bits = 0;
};

// The choices of a made-up intra header; every optional field is either
// absent or present with the longest coding it can have.
struct Made {
  const char* name;
  uint32_t profile = 0;
  bool intraOnly = false;  // else a key frame
  bool errorResilient = false;
  uint32_t colorSpace = 2;  // BT.709; 7 is RGB
  uint32_t subsamplingX = 1, subsamplingY = 1;
  uint32_t width = 96, height = 64;
  bool renderSize = false;
  bool deltas = false, segmentation = false, quantDeltas = false;
  uint32_t tileIncrements = 0;  // increment bits set before the stop bit
  uint32_t tileRows = 0;        // log2
  uint32_t expectedTileColumnsLog2 = 0;
};

void PrintTo(const Made& m, std::ostream* os) { *os << m.name; }

std::vector<uint8_t> Compose(const Made& m) {
  BitWriter w;
  w.Put(2, 2).Put(m.profile & 1, 1).Put(m.profile >> 1, 1);
  if (m.profile == 3) w.Put(0, 1);
  w.Put(0, 1).Put(m.intraOnly ? 1 : 0, 1).Put(m.intraOnly ? 0 : 1, 1).Put(m.errorResilient, 1);
  if (m.intraOnly) {
    w.Put(1, 1);                         // intra only
    if (!m.errorResilient) w.Put(3, 2);  // reset frame context
  }
  w.Put(0x498342, 24);
  if (!m.intraOnly || m.profile > 0) {
    if (m.profile >= 2) w.Put(1, 1);  // 12 bits
    w.Put(m.colorSpace, 3);
    if (m.colorSpace != 7) w.Put(1, 1);  // full range
    if (m.profile == 1 || m.profile == 3) {
      if (m.colorSpace != 7) w.Put(m.subsamplingX, 1).Put(m.subsamplingY, 1);
      w.Put(0, 1);
    }
  }
  if (m.intraOnly) w.Put(0x5a, 8);  // refreshed references
  w.Put(m.width - 1, 16).Put(m.height - 1, 16).Put(m.renderSize, 1);
  if (m.renderSize) w.Put(m.width / 2 - 1, 16).Put(m.height / 2 - 1, 16);
  if (!m.errorResilient) w.Put(1, 1).Put(0, 1);
  w.Put(3, 2).Put(40, 6).Put(5, 3);  // context index, filter level, sharpness
  w.Put(m.deltas, 1);
  if (m.deltas) {
    w.Put(1, 1);
    for (int i = 0; i < 6; ++i) w.Put(1, 1).Put(0x5f, 7);  // every delta, negative
  }
  w.Put(200, 8);
  for (int i = 0; i < 3; ++i) {
    w.Put(m.quantDeltas, 1);
    if (m.quantDeltas) w.Put(0x1b, 5);
  }
  w.Put(m.segmentation, 1);
  if (m.segmentation) {
    w.Put(1, 1);
    for (int i = 0; i < 7; ++i) w.Put(1, 1).Put(0x81, 8);
    w.Put(1, 1);
    for (int i = 0; i < 3; ++i) w.Put(1, 1).Put(0x7e, 8);
    w.Put(1, 1).Put(1, 1);
    const int bits[4] = {9, 7, 2, 0};  // with the signs
    for (int segment = 0; segment < 8; ++segment) {
      for (int feature = 0; feature < 4; ++feature) w.Put(1, 1).Put(0x1ff, bits[feature]);
    }
  }
  for (uint32_t i = 0; i < m.tileIncrements; ++i) w.Put(1, 1);
  if (m.expectedTileColumnsLog2 < Vp9FrameHeader::MaxTileColumnsLog2(m.width)) w.Put(0, 1);
  w.Put(m.tileRows != 0, 1);
  if (m.tileRows != 0) w.Put(m.tileRows - 1, 1);
  w.Put(0x1234, 16);
  return w.Bytes();
}

class Vp9FrameHeaderMadeTest : public ::testing::TestWithParam<Made> {};

// Each optional part of the header read at its length: the tile fields and
// the compressed header's size after it come out as written.
TEST_P(Vp9FrameHeaderMadeTest, FieldsAfterEveryOptionalPartReadBack) {
  const Made& m = GetParam();
  const std::vector<uint8_t> bytes = Compose(m);
  const Vp9FrameHeader header = Vp9FrameHeader::Read(bytes.data(), bytes.size());
  ASSERT_EQ(header.kind, Kind::Intra);
  EXPECT_EQ(header.intraOnly, m.intraOnly);
  EXPECT_EQ(header.keyFrame, !m.intraOnly);
  EXPECT_EQ(header.width, m.width);
  EXPECT_EQ(header.height, m.height);
  EXPECT_EQ(header.renderWidth, m.renderSize ? m.width / 2 : m.width);
  EXPECT_EQ(header.renderHeight, m.renderSize ? m.height / 2 : m.height);
  EXPECT_EQ(header.tileColumnsLog2, m.expectedTileColumnsLog2);
  EXPECT_EQ(header.tileRowsLog2, m.tileRows);
  EXPECT_EQ(header.compressedHeaderSize, 0x1234u);
  EXPECT_EQ(header.uncompressedHeaderSize, bytes.size());
}

Made With(const char* name, void (*set)(Made&)) {
  Made m;
  m.name = name;
  set(m);
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Vp9FrameHeaderMadeTest,
    ::testing::Values(With("Plain", [](Made&) {}),
                      With("LoopFilterDeltas", [](Made& m) { m.deltas = true; }),
                      With("QuantizerDeltas", [](Made& m) { m.quantDeltas = true; }),
                      With("Segmentation", [](Made& m) { m.segmentation = true; }),
                      With("RenderSize", [](Made& m) { m.renderSize = true; }),
                      With("ErrorResilient", [](Made& m) { m.errorResilient = true; }),
                      With("IntraOnlyProfile0", [](Made& m) { m.intraOnly = true; }),
                      With("IntraOnlyProfile1",
                           [](Made& m) {
                             m.intraOnly = true;
                             m.profile = 1;
                             m.subsamplingY = 0;
                           }),
                      With("IntraOnlyErrorResilient",
                           [](Made& m) {
                             m.intraOnly = true;
                             m.errorResilient = true;
                           }),
                      With("RgbProfile1",
                           [](Made& m) {
                             m.profile = 1;
                             m.colorSpace = 7;
                           }),
                      With("Profile3",
                           [](Made& m) {
                             m.profile = 3;
                             m.subsamplingX = 0;
                             m.subsamplingY = 0;
                           }),
                      With("TileRows",
                           [](Made& m) {
                             m.width = 1024;
                             m.tileRows = 2;
                             m.tileIncrements = 1;
                             m.expectedTileColumnsLog2 = 1;
                           }),
                      // 4096 pixels: 64 superblocks, at most 16 columns; no stop bit at the top.
                      With("MostTileColumns",
                           [](Made& m) {
                             m.width = 4096;
                             m.tileIncrements = 4;
                             m.expectedTileColumnsLog2 = 4;
                           }),
                      // 4160 pixels: 65 superblocks, more than one tile may hold.
                      With("FewestTileColumnsAboveOne",
                           [](Made& m) {
                             m.width = 4160;
                             m.expectedTileColumnsLog2 = 1;
                           }),
                      With("Everything",
                           [](Made& m) {
                             m.profile = 2;
                             m.errorResilient = true;
                             m.renderSize = true;
                             m.deltas = m.segmentation = m.quantDeltas = true;
                             m.width = 3840;
                             m.height = 2160;
                             m.tileIncrements = 2;
                             m.expectedTileColumnsLog2 = 2;
                           })),
    [](const auto& info) { return std::string(info.param.name); });

// A header the bitstream's rules forbid reads as Unknown.
TEST(Vp9FrameHeaderTest, MalformedHeadersAreUnknown) {
  struct Case {
    const char* what;
    size_t bit;  // flipped in a plain key frame header
  };
  // The plain header: marker(2) profile(2) existing(1) type(1) show(1)
  // resilient(1) | sync(24) | colour space(3) range(1) | sizes ...
  const Case cases[] = {
      {"frame marker", 0},
      {"sync code", 8},
      {"sync code's last bit", 31},
  };
  Made plain;
  plain.name = "plain";
  const std::vector<uint8_t> good = Compose(plain);
  ASSERT_EQ(Vp9FrameHeader::Read(good.data(), good.size()).kind, Kind::Intra);
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    bytes[c.bit / 8] ^= static_cast<uint8_t>(0x80u >> (c.bit % 8));
    EXPECT_EQ(Vp9FrameHeader::Read(bytes.data(), bytes.size()).kind, Kind::Unknown) << c.what;
  }
  const auto made = [](void (*set)(Made&)) {
    Made m;
    m.name = "made";
    set(m);
    const std::vector<uint8_t> bytes = Compose(m);
    return Vp9FrameHeader::Read(bytes.data(), bytes.size()).kind;
  };
  EXPECT_EQ(made([](Made& m) { m.colorSpace = 7; }), Kind::Unknown) << "RGB in profile 0";
  EXPECT_EQ(made([](Made& m) { m.profile = 1; }), Kind::Unknown) << "4:2:0 in profile 1";
  EXPECT_EQ(made([](Made& m) {
              m.profile = 2;
              m.colorSpace = 7;
            }),
            Kind::Unknown)
      << "RGB in profile 2";
}

// Profile 3's reserved bit, the reserved bit after odd profiles' subsampling
// and a compressed header of no bytes are malformed.
TEST(Vp9FrameHeaderTest, ReservedBitsAndAnEmptyCompressedHeaderAreUnknown) {
  Made m;
  m.name = "p3";
  m.profile = 3;
  m.subsamplingX = m.subsamplingY = 0;
  std::vector<uint8_t> bytes = Compose(m);
  ASSERT_EQ(Vp9FrameHeader::Read(bytes.data(), bytes.size()).kind, Kind::Intra);
  std::vector<uint8_t> reserved = bytes;
  reserved[0] ^= 0x08;  // the bit after the profile
  EXPECT_EQ(Vp9FrameHeader::Read(reserved.data(), reserved.size()).kind, Kind::Unknown);
  // Profile 3: the sync code takes bits 9-32; then depth 33, colour space
  // 34-36, range 37, subsampling 38-39 and the reserved bit 40.
  std::vector<uint8_t> afterSubsampling = bytes;
  afterSubsampling[40 / 8] ^= 0x80u;
  EXPECT_EQ(Vp9FrameHeader::Read(afterSubsampling.data(), afterSubsampling.size()).kind,
            Kind::Unknown);
  std::vector<uint8_t> empty = bytes;
  empty[empty.size() - 2] = 0;
  empty[empty.size() - 1] = 0;
  EXPECT_EQ(Vp9FrameHeader::Read(empty.data(), empty.size()).kind, Kind::Unknown);
}

// Every cut of real and made key frame headers short of their end is
// Unknown; nothing is read past the end (the sanitizer builds check).
TEST(Vp9FrameHeaderTest, TruncatedHeadersAreUnknown) {
  test::WebmContents media = test::ReadWebm("vp9_tiles4.webm");
  ASSERT_TRUE(media.ok);
  Made m;
  m.name = "everything";
  m.profile = 3;
  m.subsamplingX = m.subsamplingY = 0;
  m.deltas = m.segmentation = m.quantDeltas = m.renderSize = true;
  const std::vector<std::vector<uint8_t>> frames = {FirstFrame(media.videoPackets[0].chunks[0]),
                                                    Compose(m)};
  for (const std::vector<uint8_t>& frame : frames) {
    const Vp9FrameHeader whole = Vp9FrameHeader::Read(frame.data(), frame.size());
    ASSERT_EQ(whole.kind, Kind::Intra);
    for (size_t size = 0; size < whole.uncompressedHeaderSize; ++size) {
      std::vector<uint8_t> cut(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(size));
      EXPECT_EQ(Vp9FrameHeader::Read(cut.data(), cut.size()).kind, Kind::Unknown) << size;
    }
  }
  EXPECT_EQ(Vp9FrameHeader::Read(nullptr, 100).kind, Kind::Unknown);
}

// Random bytes: no crash, and whatever reads as intra keeps to the ranges.
TEST(Vp9FrameHeaderTest, GarbageReadsWithinBounds) {
  std::mt19937 random(7);
  int intra = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes(random() % 40);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    // Half the inputs start like a key frame, to reach the later fields.
    if (round % 2 == 0 && bytes.size() >= 4) {
      bytes[0] = static_cast<uint8_t>(0x80 | (bytes[0] & 0x30));
      bytes[1] = 0x49, bytes[2] = 0x83, bytes[3] = 0x42;
    }
    const Vp9FrameHeader header = Vp9FrameHeader::Read(bytes.data(), bytes.size());
    if (header.kind != Kind::Intra) continue;
    ++intra;
    EXPECT_LE(header.uncompressedHeaderSize, bytes.size());
    EXPECT_GE(header.width, 1u);
    EXPECT_LE(header.tileColumnsLog2, Vp9FrameHeader::MaxTileColumnsLog2(header.width));
    EXPECT_GE(header.tileColumnsLog2, Vp9FrameHeader::MinTileColumnsLog2(header.width));
  }
  EXPECT_GT(intra, 0);
}

}  // namespace

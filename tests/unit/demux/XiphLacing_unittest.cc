#include "demux/XiphLacing.h"

#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The lacing header (count byte and sizes) followed by `payload` bytes; the
// packets' bytes count up from 0 so that a wrong offset shows.
Bytes Laced(const Bytes& header, size_t payload) {
  Bytes out = header;
  for (size_t i = 0; i < payload; ++i) out.push_back(static_cast<uint8_t>(i));
  return out;
}

struct LacingCase {
  const char* name;
  // A size is the sum of its bytes: each 255 means another byte follows, and the first byte below
  // 255 ends it.
  Bytes header;
  std::vector<size_t> sizes;  // of every packet, the last one included
};

class XiphLacingTest : public ::testing::TestWithParam<LacingCase> {};

TEST_P(XiphLacingTest, SplitsEveryPacketAtItsLacedSize) {
  const LacingCase& c = GetParam();
  const size_t payload = std::accumulate(c.sizes.begin(), c.sizes.end(), size_t{0});
  const Bytes data = Laced(c.header, payload);
  uint32_t count = 0;
  ASSERT_TRUE(xiph_lacing::CountPackets(data.data(), data.size(), &count));
  ASSERT_EQ(count, c.sizes.size());
  // For the header {2, 30, 4} the packets begin at 3, 33 and 37: each follows directly on the one
  // before, the first right after the lacing.
  size_t offset = c.header.size();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* packet = nullptr;
    // Starting from 99 proves that a length of 0 is really written for an empty packet.
    size_t length = 99;
    ASSERT_TRUE(xiph_lacing::GetPacket(data.data(), data.size(), i, &packet, &length)) << i;
    EXPECT_EQ(packet, data.data() + offset) << "packet " << i;
    EXPECT_EQ(length, c.sizes[i]) << "packet " << i;
    offset += c.sizes[i];
  }
  const uint8_t* packet = nullptr;
  size_t length = 0;
  // Indexes run from 0 to count - 1, so `count` itself is already out of range.
  EXPECT_FALSE(xiph_lacing::GetPacket(data.data(), data.size(), count, &packet, &length));
}

// 255 is the largest value the count byte can hold and stands for 256 packets.
Bytes MostPacketsHeader() {
  Bytes header{255};
  header.insert(header.end(), 255, 0);  // 255 empty packets before the last
  return header;
}

std::vector<size_t> MostPacketsSizes() {
  std::vector<size_t> sizes(255, 0);
  sizes.push_back(2);
  return sizes;
}

// Size255 needs the closing 0, since a lone 255 would run on into the next byte; Size256 is 255 +
// 1. In TwoLongPackets the five size bytes split into 255 + 255 + 7 = 517 and 255 + 0 = 255, and
// the one byte left over is the last packet.
INSTANTIATE_TEST_SUITE_P(
    Layouts, XiphLacingTest,
    ::testing::Values(LacingCase{"OnePacket", {0}, {5}},
                      LacingCase{"VorbisHeaders", {2, 30, 4}, {30, 4, 100}},
                      LacingCase{"Size254", {1, 254}, {254, 1}},
                      LacingCase{"Size255", {1, 255, 0}, {255, 1}},
                      LacingCase{"Size256", {1, 255, 1}, {256, 1}},
                      LacingCase{"Size510", {1, 255, 255, 0}, {510, 3}},
                      LacingCase{"TwoLongPackets", {2, 255, 255, 7, 255, 0}, {517, 255, 1}},
                      LacingCase{"EmptyPacketsBeforeTheLast", {2, 0, 0}, {0, 0, 3}},
                      LacingCase{"MostPackets", MostPacketsHeader(), MostPacketsSizes()}),
    [](const ::testing::TestParamInfo<LacingCase>& info) { return std::string(info.param.name); });

struct MalformedCase {
  const char* name;
  Bytes data;
};

class XiphLacingMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(XiphLacingMalformedTest, IsRefused) {
  const Bytes& data = GetParam().data;
  uint32_t count = 7;
  EXPECT_FALSE(xiph_lacing::CountPackets(data.data(), data.size(), &count));
  const uint8_t* packet = nullptr;
  size_t length = 0;
  // Packet 0 is refused even where its own size is intact, because GetPacket depends on the lacing
  // as a whole.
  EXPECT_FALSE(xiph_lacing::GetPacket(data.data(), data.size(), 0, &packet, &length));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XiphLacingMalformedTest,
    ::testing::Values(MalformedCase{"Empty", {}},
                      MalformedCase{"SizesRunPastTheData", Laced({1, 10}, 3)},
                      MalformedCase{"SizesTogetherRunPastTheData", Laced({2, 3, 3}, 5)},
                      MalformedCase{"LaceRunCutShort", {1, 255, 255}},
                      MalformedCase{"FewerSizesThanPackets", {2, 1}},
                      MalformedCase{"CountOfMostPacketsWithoutTheirSizes", Laced({255, 0, 0}, 4)}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
      return std::string(info.param.name);
    });

TEST(XiphLacingNullTest, NoDataIsRefused) {
  uint32_t count = 0;
  // The length claims 4 bytes, so a check of the length alone would not catch the null pointer.
  EXPECT_FALSE(xiph_lacing::CountPackets(nullptr, 4, &count));
  const uint8_t* packet = nullptr;
  size_t length = 0;
  EXPECT_FALSE(xiph_lacing::GetPacket(nullptr, 4, 0, &packet, &length));
}

// When the laced sizes use up every byte, nothing is left for the last packet
// (a Vorbis setup header missing this way): the lacing is malformed.
TEST(XiphLacingEdgeTest, NothingLeftForTheLastPacketIsMalformed) {
  // The sizes add up to exactly the payload: none for {0}, 2 of 2, and 1 + 255 of 256. Earlier
  // packets may be empty, but the last one needs at least one byte.
  for (const Bytes& data : {Bytes{0}, Laced({1, 2}, 2), Laced({2, 1, 255, 0}, 256)}) {
    uint32_t count = 0;
    EXPECT_FALSE(xiph_lacing::CountPackets(data.data(), data.size(), &count)) << data.size();
    const uint8_t* packet = nullptr;
    size_t length = 0;
    EXPECT_FALSE(xiph_lacing::GetPacket(data.data(), data.size(), 0, &packet, &length));
  }
}

}  // namespace

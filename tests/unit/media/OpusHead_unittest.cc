#include "media/OpusHead.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "TestWebmReader.h"

namespace {

// The 5.1 fixture's OpusHead: family 1, 6 channels, 4 streams of which 2
// coupled, 27 bytes.
std::vector<uint8_t> FamilyOneHead() {
  const test::WebmContents media = test::ReadWebm("opus_51.webm");
  EXPECT_TRUE(media.ok);
  const CodecInitializationData& head = media.audio.setupData[0];
  return std::vector<uint8_t>(head.data, head.data + head.size);
}

TEST(OpusHeadTest, AHeadOfFamilyOneIsReadWhole) {
  OpusHead head;
  std::vector<uint8_t> bytes = FamilyOneHead();
  ASSERT_TRUE(OpusHead::Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &head));
  EXPECT_EQ(head.channels, 6u);
  EXPECT_EQ(head.preSkip, 312u);
  EXPECT_EQ(head.outputGain, 0);
  EXPECT_EQ(head.family, 1u);
  EXPECT_EQ(head.streams, 4u);
  EXPECT_EQ(head.coupledStreams, 2u);
  EXPECT_EQ(std::vector<uint8_t>(head.mapping, head.mapping + 6),
            (std::vector<uint8_t>{0, 4, 1, 2, 3, 5}));

  OpusHead fixed;
  ASSERT_TRUE(OpusHead::ParseFixedPart(bytes.data(), bytes.size(), &fixed));
  EXPECT_EQ(fixed.version, head.version);
  EXPECT_EQ(fixed.channels, 6u);
  EXPECT_EQ(fixed.preSkip, 312u);
  EXPECT_EQ(fixed.family, 1u);
}

// One change to the fixture's head, and whether each reading still takes
// it: the fixed part (what the demuxer states of the track) reads any
// version and family, the whole header (what the decoder decodes by) only
// those it can decode.
TEST(OpusHeadTest, EachReadingRefusesWhatItCannotUse) {
  struct Damage {
    const char* name;
    size_t offset;  // the byte changed; SIZE_MAX: the header cut to `value` bytes
    uint8_t value;
    bool fixedPart;
    bool whole;
  };
  const std::vector<Damage> damages = {
      {"Unchanged", 0, 'O', true, true},
      {"Empty", SIZE_MAX, 0, false, false},
      {"CutInTheFixedPart", SIZE_MAX, 18, false, false},
      {"CutInTheMappingTable", SIZE_MAX, 26, true, false},
      {"WrongMagic", 0, 'X', false, false},
      {"MinorVersionFifteen", 8, 0x0F, true, true},
      {"MajorVersionOne", 8, 0x10, true, false},
      {"NoChannels", 9, 0, false, false},
      {"NineChannels", 9, 9, true, false},
      {"FamilyZeroWithSixChannels", 18, 0, true, false},
      {"FamilyTwo", 18, 2, true, false},
      {"NoStreams", 19, 0, true, false},
      {"MoreCoupledThanStreams", 20, 5, true, false},
      {"MappingBeyondTheStreams", 22, 6, true, false},
      {"ASilentChannel", 22, 255, true, true},
  };
  const std::vector<uint8_t> intact = FamilyOneHead();
  ASSERT_EQ(intact.size(), 27u);
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = intact;
    if (d.offset == SIZE_MAX) {
      bytes.resize(d.value);
    } else {
      bytes[d.offset] = d.value;
    }
    OpusHead head;
    EXPECT_EQ(OpusHead::ParseFixedPart(bytes.data(), bytes.size(), &head), d.fixedPart) << d.name;
    EXPECT_EQ(OpusHead::Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &head), d.whole)
        << d.name;
  }
  OpusHead head;
  EXPECT_FALSE(OpusHead::ParseFixedPart(nullptr, 27, &head));
  EXPECT_FALSE(OpusHead::Parse(nullptr, 27, &head));
}

}  // namespace

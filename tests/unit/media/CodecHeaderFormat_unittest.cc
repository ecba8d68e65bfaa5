#include "media/CodecHeaderFormat.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// `head`, then `rate` in 32 bits little-endian, then zeros up to `size`.
std::vector<uint8_t> Header(std::vector<uint8_t> head, uint32_t rate, size_t size) {
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<uint8_t>(rate >> (8 * i)));
  head.resize(size, 0);
  return head;
}

// Then the bitrates, block sizes and framing bit, as zeros.
std::vector<uint8_t> VorbisHeader(uint8_t channels, uint32_t rate) {
  return Header({1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, channels}, rate, 30);
}

// Then the gain and mapping family 0, as zeros.
std::vector<uint8_t> OpusHeader(uint8_t channels, uint32_t inputRate) {
  return Header({'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels, 0x38, 0x01}, inputRate, 19);
}

TEST(CodecHeaderFormatTest, VorbisHeaderStatesChannelsAndRate) {
  CodecHeaderFormat format;
  std::vector<uint8_t> h = VorbisHeader(6, 44100);
  ASSERT_TRUE(ReadVorbisHeaderFormat(h.data(), h.size(), &format));
  EXPECT_EQ(format.channels, 6u);
  EXPECT_EQ(format.sampleRate, 44100);
}

TEST(CodecHeaderFormatTest, OpusAlwaysPlaysAt48kHz) {
  CodecHeaderFormat format;
  std::vector<uint8_t> h = OpusHeader(2, 44100);
  ASSERT_TRUE(ReadOpusHeaderFormat(h.data(), h.size(), &format));
  EXPECT_EQ(format.channels, 2u);
  EXPECT_EQ(format.sampleRate, 48000);
}

TEST(CodecHeaderFormatTest, UnreadableHeadersLeaveTheFormatAlone) {
  struct Case {
    const char* what;
    std::vector<uint8_t> header;
    bool opus;
  };
  std::vector<uint8_t> wrongType = VorbisHeader(2, 44100);
  wrongType[0] = 3;  // a comment header
  std::vector<uint8_t> version = VorbisHeader(2, 44100);
  version[7] = 1;
  std::vector<uint8_t> magic = OpusHeader(2, 48000);
  magic[0] = 'o';
  std::vector<uint8_t> shortVorbis = VorbisHeader(2, 44100);
  shortVorbis.resize(15);
  std::vector<uint8_t> rateBeyondInt = VorbisHeader(2, 0x80000000u);
  // What makes an OpusHead unreadable is OpusHead's (OpusHead_unittest.cc);
  // one such head here shows that the format is left alone.
  const std::vector<Case> cases = {
      {"vorbis, too short", shortVorbis, false},
      {"vorbis, another packet type", wrongType, false},
      {"vorbis, a version other than 0", version, false},
      {"vorbis, no channels", VorbisHeader(0, 44100), false},
      {"vorbis, rate 0", VorbisHeader(2, 0), false},
      {"vorbis, rate beyond 32-bit signed", rateBeyondInt, false},
      {"opus, wrong magic", magic, true},
  };
  for (const Case& c : cases) {
    CodecHeaderFormat format;
    format.channels = 7;
    format.sampleRate = 1234;
    const bool read = c.opus ? ReadOpusHeaderFormat(c.header.data(), c.header.size(), &format)
                             : ReadVorbisHeaderFormat(c.header.data(), c.header.size(), &format);
    EXPECT_FALSE(read) << c.what;
    EXPECT_EQ(format.channels, 7u) << c.what;
    EXPECT_EQ(format.sampleRate, 1234) << c.what;
  }
  EXPECT_FALSE(ReadVorbisHeaderFormat(nullptr, 30, nullptr));
}

}  // namespace

#include "demux/SubtitleCueParser.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using Codec = WebmDemuxer::Codec;
using Result = SubtitleCueParser::Result;

struct ParseCase {
  const char* name;
  Codec codec;
  std::string block;
  const char* addition;  // null: none
  Result result;
  const char* id;
  const char* settings;
  std::string text;
};

const ParseCase kCases[] = {
    {"WebmAllThree", Codec::WebmWebVtt, "intro\nalign:start\n<b>Hi</b>\nthere", nullptr,
     Result::kOk, "intro", "align:start", "<b>Hi</b>\nthere"},
    {"WebmEmptyLines", Codec::WebmWebVtt, "\n\ntext", nullptr, Result::kOk, "", "", "text"},
    {"WebmEmptyCue", Codec::WebmWebVtt, "\n\n", nullptr, Result::kOk, "", "", ""},
    {"WebmCrlfLines", Codec::WebmWebVtt, "id\r\nline:0\r\na\r\nb", nullptr, Result::kOk, "id",
     "line:0", "a\r\nb"},
    {"WebmNoSettingsLine", Codec::WebmWebVtt, "only one line\ntext", nullptr, Result::kDamaged, "",
     "", ""},
    {"WebmNoLineAtAll", Codec::WebmWebVtt, "text", nullptr, Result::kDamaged, "", "", ""},
    {"MatroskaSettingsThenId", Codec::MatroskaWebVtt, "text", "line:0\nspeaker\nNOTE x\n",
     Result::kOk, "speaker", "line:0", "text"},
    {"MatroskaSettingsOnly", Codec::MatroskaWebVtt, "text", "vertical:rl", Result::kOk, "",
     "vertical:rl", "text"},
    {"MatroskaIdWithoutBreak", Codec::MatroskaWebVtt, "t", "\nspeaker", Result::kOk, "speaker", "",
     "t"},
    {"MatroskaNoAddition", Codec::MatroskaWebVtt, "a\nb", nullptr, Result::kOk, "", "", "a\nb"},
    {"PlainKeepsEverything", Codec::PlainText, "id\nnot settings\n<i>x</i>", nullptr, Result::kOk,
     "", "", "id\nnot settings\n<i>x</i>"},
    {"PlainWithZeroByte", Codec::PlainText, std::string("a\0b", 3), nullptr, Result::kOk, "", "",
     std::string("a\0b", 3)},
    {"InvalidBytesReplaced", Codec::PlainText,
     "a\xFF"
     "b\xC3",
     nullptr, Result::kOk, "", "",
     "a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"},
    // An overlong '/', then a surrogate: one replacement per byte.
    {"OverlongAndSurrogateReplaced", Codec::PlainText, "\xC0\xAF\xED\xA0\x80", nullptr, Result::kOk,
     "", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"ValidMultibyteKept", Codec::PlainText, "\xC3\x9C\xE6\x97\xA5\xF0\x9F\x98\x80", nullptr,
     Result::kOk, "", "", "\xC3\x9C\xE6\x97\xA5\xF0\x9F\x98\x80"},
    {"UnknownCodec", Codec::VP8, "x", nullptr, Result::kDamaged, "", "", ""},
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class SubtitleCueParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SubtitleCueParserTest, ReadsTheMapping) {
  const ParseCase& c = GetParam();
  SubtitleCue cue;
  cue.id = "stale";
  const std::string addition = c.addition != nullptr ? c.addition : "";
  const Result result = SubtitleCueParser::Parse(
      c.codec, reinterpret_cast<const uint8_t*>(c.block.data()), c.block.size(),
      c.addition != nullptr ? reinterpret_cast<const uint8_t*>(addition.data()) : nullptr,
      addition.size(), &cue);
  ASSERT_EQ(result, c.result);
  if (result == Result::kDamaged) return;
  EXPECT_EQ(cue.id, c.id);
  EXPECT_EQ(cue.settings, c.settings);
  EXPECT_EQ(cue.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubtitleCueParserTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           return std::string(info.param.name);
                         });

// A text over 64 KiB is cut at a character boundary, never inside one.
TEST(SubtitleCueParserCutTest, CutsLongTextsAtACharacterBoundary) {
  for (size_t lead : {0u, 1u, 2u}) {
    std::string block = "\n\n" + std::string(lead, 'a');
    while (block.size() < 2 + SubtitleCueParser::kMaxTextBytes + 10) block += "\xE6\x97\xA5";
    SubtitleCue cue;
    ASSERT_EQ(
        SubtitleCueParser::Parse(Codec::WebmWebVtt, reinterpret_cast<const uint8_t*>(block.data()),
                                 block.size(), nullptr, 0, &cue),
        Result::kCut);
    EXPECT_LE(cue.text.size(), SubtitleCueParser::kMaxTextBytes);
    EXPECT_GT(cue.text.size(), SubtitleCueParser::kMaxTextBytes - 3);
    EXPECT_EQ((cue.text.size() - lead) % 3, 0u) << lead;
    EXPECT_EQ(SubtitleCueParser::ValidUtf8(reinterpret_cast<const uint8_t*>(cue.text.data()),
                                           cue.text.size()),
              cue.text);
  }
  std::string exact(SubtitleCueParser::kMaxTextBytes, 'a');
  EXPECT_FALSE(SubtitleCueParser::CutText(&exact));
  EXPECT_EQ(exact.size(), SubtitleCueParser::kMaxTextBytes);
}

}  // namespace

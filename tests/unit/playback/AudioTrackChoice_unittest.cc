#include "playback/AudioTrackChoice.h"

#include <gtest/gtest.h>

#include "MediaFakes.h"
#include "TestSupport.h"

namespace {

TrackMetadata Track(TrackType type, uint32_t index, const char* codec) {
  TrackMetadata track{};
  track.type = type;
  track.index = index;
  track.codec = codec;
  track.language = "und";
  track.name = "";
  return track;
}

// A video track, three audio tracks (Vorbis, Opus, one not decoded) and a
// subtitle track.
class AudioTrackChoiceTest : public test::TrackedLeakCheck {
 protected:
  void SetUp() override {
    test::TrackedLeakCheck::SetUp();
    for (const TrackMetadata& track : m_records) m_parser.tracks.push_back(&track);
  }

  const TrackMetadata m_records[5] = {
      Track(TrackType::Video, 0, "VP8"), Track(TrackType::Audio, 0, "Vorbis"),
      Track(TrackType::Audio, 1, "Opus"), Track(TrackType::Audio, 2, "A_AAC"),
      Track(TrackType::Subtitle, 0, "D_WEBVTT/SUBTITLES")};
  test::CallLog m_log;
  test::FakeParser m_parser{&m_log, nullptr};
  AudioTrackChoice m_choice;
};

TEST_F(AudioTrackChoiceTest, ReadsTheIndexGivenThenTheOneItResolvesTo) {
  struct Case {
    int32_t given;
    int32_t resolved;
  };
  for (const Case& c : {Case{0, 0}, Case{2, 2}, Case{3, 0}, Case{7, 0}, Case{-1, 0}}) {
    m_choice.Reset(c.given);
    EXPECT_EQ(m_choice.Get(nullptr), c.given);
    EXPECT_EQ(m_choice.Get(&m_parser), c.resolved) << c.given;
  }
  test::FakeParser silent{&m_log, nullptr};
  EXPECT_EQ(m_choice.Get(&silent), -1);  // no audio track
}

TEST_F(AudioTrackChoiceTest, AChoiceSwitchesOnlyToAnotherDecodedTrack) {
  struct Case {
    int32_t chosen;
    int32_t kind;      // of the error
    int32_t switchTo;  // -1: none
    int32_t after;     // what reads give afterwards
  };
  m_choice.Reset(7);  // resolves to 0
  for (const Case& c : {Case{0, ErrorKind_None, -1, 0}, Case{1, ErrorKind_None, 1, 1},
                        Case{1, ErrorKind_None, -1, 1}, Case{3, ErrorKind_Index, -1, 1},
                        Case{-1, ErrorKind_Index, -1, 1}, Case{2, ErrorKind_Value, -1, 1},
                        Case{0, ErrorKind_None, 0, 0}}) {
    int32_t switchTo = 99;
    EXPECT_EQ(m_choice.Choose(c.chosen, &m_parser, &switchTo).kind, c.kind) << c.chosen;
    EXPECT_EQ(switchTo, c.switchTo) << c.chosen;
    EXPECT_EQ(m_choice.Get(&m_parser), c.after) << c.chosen;
  }
}

TEST_F(AudioTrackChoiceTest, AChoiceBeforeTheMetadataSwitchesOnceItIsRead) {
  struct Case {
    int32_t initial;
    int32_t chosen;
    int32_t switchTo;  // once the metadata is read; -1: none
  };
  // Past the end resolves to the first; the same track or one not decoded
  // asks for no switch.
  for (const Case& c :
       {Case{0, 1, 1}, Case{1, 9, 0}, Case{0, 9, -1}, Case{0, 0, -1}, Case{0, 2, -1}}) {
    m_choice.Reset(c.initial);
    int32_t switchTo = 99;
    EXPECT_TRUE(m_choice.Choose(c.chosen, nullptr, &switchTo).IsOk());
    EXPECT_EQ(switchTo, -1);
    EXPECT_EQ(m_choice.Get(nullptr), c.chosen);
    EXPECT_EQ(m_choice.TakePending(nullptr), -1);  // still no metadata
    EXPECT_EQ(m_choice.TakePending(&m_parser), c.switchTo) << c.initial << " to " << c.chosen;
    EXPECT_EQ(m_choice.TakePending(&m_parser), -1);  // once
  }
}

}  // namespace

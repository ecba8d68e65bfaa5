// VideoController end to end: the real parser, decoders and sinks on the
// committed fixtures, driven one engine frame at a time on the manual clock.
// PlaybackHarness checks after every Update that the front picture is the
// latest one due and that the media time is the audio the device played.
#include <gtest/gtest.h>
#include <set>

#include "PlaybackHarness.h"
#include "TestExpected.h"
#include "playback/ErrorMessage.h"

namespace {

using test::PlaybackHarness;
using test::SinkKind;

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000000000;

// Feeds a download from `file` in steps, never beyond a given position, and
// finishes it once the whole file is in.
struct Feeder {
  const test::Bytes& file;
  DownloadStream& download;
  size_t fed = 0;

  void Feed(size_t upTo, size_t step) {
    size_t end = std::min(upTo, std::min(fed + step, file.size()));
    if (end > fed) download.Feed(file.data() + fed, end - fed);
    fed = end;
    if (fed == file.size()) download.Finish();
  }
};

class VideoControllerPlaybackTest : public test::TrackedLeakCheck {
 protected:
  void TearDown() override {
    m_player.Close();
    EXPECT_EQ(vesk_host::WaveOutOpenHandles(), 0u);
    vesk_host::SetManualClock(false);
    test::TrackedLeakCheck::TearDown();
  }

  PlaybackHarness m_player;
};

struct PlayCase {
  const char* name;
  const char* file;
  SinkKind sink;
  bool video;      // a video decoder is made
  bool audio;      // an audio decoder is made
  bool keepsSink;  // the sink stays the media clock
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class PlayToTheEnd : public VideoControllerPlaybackTest,
                     public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayToTheEnd, PlaysEveryPictureInTimeAndFinishes) {
  const PlayCase& c = GetParam();
  m_player.OpenFile(c.file, c.sink);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
  EXPECT_EQ(m_player.C().GetVideoDecoder() != nullptr, c.video);
  EXPECT_EQ(m_player.C().GetAudioDecoder() != nullptr, c.audio);
  EXPECT_EQ(m_player.C().GetAudioSink() != nullptr, c.keepsSink);

  ASSERT_TRUE(m_player.StepUntil(DONE, 600))
      << "state " << m_player.C().GetState() << " at " << m_player.C().GetMediaTime();
  EXPECT_EQ(m_player.States(),
            (std::vector<State>{PARSING_METADATA, INITIAL_BUFFERING, PLAYING, DONE}));
  ErrorRecord errors = m_player.C().GetErrors();
  EXPECT_EQ(errors.parserError, ParserError::kNone);
  EXPECT_EQ(errors.audioDecoderError, AudioDecoderError::kNone);
  EXPECT_EQ(errors.videoDecoderError, VideoDecoderError::kNone);

  uint64_t played = m_player.PlayingNs();
  if (c.video) {
    EXPECT_GT(m_player.CheckedPictures(), 60);
    // The last picture is shown in the frame in which it falls due and goes
    // in the next; without a sink waiting for its audio that ends playback.
    if (!c.keepsSink) {
      int64_t last = m_player.PictureTimes().back();
      EXPECT_GE(m_player.C().GetMediaTime(), last);
      EXPECT_LT(m_player.C().GetMediaTime(), last + 2 * static_cast<int64_t>(test::kEngineFrameNs));
    }
  }
  if (c.sink == SinkKind::WaveOut && c.keepsSink) {
    // About two seconds of sound, all of it heard before DONE.
    uint64_t samples = m_player.PlayedSamples();
    const AudioMetadata* audio = m_player.C().GetParser()->GetAudioMetadata();
    int64_t heard = test::DeviceSamplesToNs(samples, static_cast<uint64_t>(audio->sampleRate));
    EXPECT_NEAR(heard, 2 * kSecond, 60 * kMs);
    EXPECT_EQ(m_player.C().GetMediaTime(), heard);
    EXPECT_TRUE(m_player.WaveOut()->IsPlaybackFinished());
  } else if (c.sink == SinkKind::WaveOut) {
    EXPECT_EQ(vesk_host::WaveOutOpenCount(), 0u) << "a forgotten sink never opens the device";
  }
  if (c.sink == SinkKind::Audio2) {
    // Stereo floats at 48 kHz for about two seconds.
    size_t floats = vesk_host::AudioChannelPlayed(test::kAudio2Channel).size();
    EXPECT_NEAR(static_cast<double>(floats), 2 * 2 * 48000.0, 2 * 48000 * 0.06);
  }
  if (!c.keepsSink) {
    // m_clock: the engine time spent playing.
    EXPECT_NEAR(m_player.C().GetMediaTime(), static_cast<int64_t>(played), 1000);
  }
  EXPECT_GE(played, 1900 * kMs);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PlayToTheEnd,
    ::testing::Values(PlayCase{"Vp8VorbisOnTheWaveOutDevice", "vp8_vorbis.webm", SinkKind::WaveOut,
                               true, true, true},
                      PlayCase{"Vp9Vorbis48kOnTheWaveOutDevice", "vp9_vorbis_48k.webm",
                               SinkKind::WaveOut, true, true, true},
                      PlayCase{"Vp8VorbisOnAHostAudioChannel", "vp8_vorbis.webm", SinkKind::Audio2,
                               true, true, true},
                      PlayCase{"Vp8VorbisWithoutASink", "vp8_vorbis.webm", SinkKind::None, true,
                               false, false},
                      PlayCase{"AudioOnlyOnTheWaveOutDevice", "audio_only.webm", SinkKind::WaveOut,
                               false, true, true},
                      PlayCase{"VideoOnlyWithASinkRunsOnTheClock", "video_only.webm",
                               SinkKind::WaveOut, true, false, false}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

// What `ffmpeg -i input out.webm` writes (VP9 + Opus) plays with its sound:
// the device opens at 48 kHz with the stream's two channels and plays
// ffmpeg's own libopus decode of the file, all of it, before DONE.
TEST_F(VideoControllerPlaybackTest, FfmpegsDefaultVp9OpusPlaysWithItsSound) {
  m_player.OpenFile("vp9_opus_default.webm", SinkKind::WaveOut);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
  ASSERT_NE(m_player.C().GetAudioDecoder(), nullptr);
  EXPECT_NE(m_player.C().GetVideoDecoder(), nullptr);
  EXPECT_EQ(m_player.C().GetAudioSink(), m_player.WaveOut());
  for (int i = 0; i < 600 && !vesk_host::WaveOutFormat().has_value(); ++i) m_player.Step();
  ASSERT_TRUE(vesk_host::WaveOutFormat().has_value()) << "the device opens while playing";
  EXPECT_EQ(vesk_host::WaveOutFormat()->channels, 2u);
  EXPECT_EQ(vesk_host::WaveOutFormat()->rate, 48000u);
  ASSERT_TRUE(m_player.StepUntil(DONE, 600));
  ErrorRecord errors = m_player.C().GetErrors();
  EXPECT_EQ(errors.audioDecoderError, AudioDecoderError::kNone);
  EXPECT_EQ(errors.videoDecoderError, VideoDecoderError::kNone);
  EXPECT_GT(m_player.CheckedPictures(), 10);

  test::ExpectedPcm expected = test::ReadExpectedPcm("vp9_opus_default");
  std::vector<int16_t> played = test::AsSamples(vesk_host::WaveOutPlayed());
  ASSERT_EQ(expected.channels, 2u);
  // Without the pre-skip and with the last packet's DiscardPadding dropped.
  ASSERT_EQ(played.size(), expected.frames * 2);
  int worst = 0;
  for (size_t k = 0; k * 2 < expected.samples.size(); ++k) {
    for (size_t c = 0; c < 2; ++c) {
      int got = played[k * expected.step * 2 + c];
      worst = std::max(worst, std::abs(got - expected.samples[k * 2 + c]));
    }
  }
  EXPECT_LE(worst, 1) << "largest difference to ffmpeg's decode";
}

// The same file with its OpusHead unreadable: the audio decoder does not
// start ("audio codec is not supported") and the pictures play on the clock.
TEST_F(VideoControllerPlaybackTest, AnUnreadableOpusHeadIsAnUnsupportedAudioCodec) {
  std::ifstream file(test::MediaPath("vp9_opus_default.webm"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  const std::string magic = "OpusHead";
  auto at = std::search(bytes.begin(), bytes.end(), magic.begin(), magic.end());
  ASSERT_NE(at, bytes.end());
  at[4] = 'X';
  std::vector<int64_t> pictures;
  for (const auto& p : test::ReadWebm("vp9_opus_default.webm").videoPackets) {
    pictures.push_back(p.timestamp);
  }
  m_player.OpenDownload(pictures, SinkKind::WaveOut);
  ASSERT_FALSE(HasFatalFailure());
  m_player.Download().Feed(bytes.data(), bytes.size());
  m_player.Download().Finish();
  ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
  EXPECT_EQ(m_player.C().GetAudioDecoder(), nullptr);
  EXPECT_NE(m_player.C().GetVideoDecoder(), nullptr);
  ErrorRecord errors = m_player.C().GetErrors();
  EXPECT_EQ(errors.audioDecoderError, AudioDecoderError::kUnsupportedCodec);
  EXPECT_STREQ(ErrorMessage(errors), "audio codec is not supported");
  ASSERT_TRUE(m_player.StepUntil(DONE, 600));
  EXPECT_GT(m_player.CheckedPictures(), 10);
}

// One damaged picture in the middle of a stream (the 21st of 30): its block
// keeps only its header, or its frame is bytes no decoder reads. It is
// skipped with one log line, and every other picture is shown in its time,
// those after it too (as ffmpeg reads and decodes them); no error. (The
// empty block ended the stream as corrupt.)
struct DamageCase {
  const char* name;
  const char* file;
  const char* line;  // how the logged line starts
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedPicture : public VideoControllerPlaybackTest,
                       public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedPicture, IsSkippedWithOneLogLineAndThePicturesAfterItPlay) {
  const DamageCase& c = GetParam();
  constexpr size_t kDamaged = 20;
  std::vector<int64_t> pictures;
  for (const auto& p : test::ReadWebm("video_only.webm").videoPackets) {
    pictures.push_back(p.timestamp);
  }
  ASSERT_EQ(pictures.size(), 30u);
  pictures.erase(pictures.begin() + kDamaged);
  vesk_host::ClearLog();
  m_player.OpenDownload(pictures, SinkKind::None);
  ASSERT_FALSE(HasFatalFailure());
  std::ifstream file(test::MediaPath(c.file), std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty()) << c.file;
  m_player.Download().Feed(bytes.data(), bytes.size());
  m_player.Download().Finish();
  std::set<int64_t> shown;
  for (int i = 0; i < 600 && m_player.C().GetState() != DONE; ++i) {
    m_player.Step();
    if (HasFatalFailure()) return;
    if (m_player.C().GetState() == PLAYING) shown.insert(m_player.FrontPicture());
  }
  ASSERT_EQ(m_player.C().GetState(), DONE);
  EXPECT_TRUE(m_player.C().GetErrors().IsOk()) << ErrorMessage(m_player.C().GetErrors());
  shown.erase(-1);
  EXPECT_EQ(shown, std::set<int64_t>(pictures.begin(), pictures.end()));
  std::vector<std::string> damage;
  for (const auto& line : vesk_host::LogLines()) {
    if (line.text.rfind("VideoController: ", 0) != 0) damage.push_back(line.text);
  }
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0].rfind(c.line, 0), 0u) << damage[0];
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DamagedPicture,
    ::testing::Values(DamageCase{"EmptyBlock", "empty_block.webm",
                                 "WebmDemuxer: skipped an empty block at byte "},
                      DamageCase{"UndecodableFrame", "garbage_frame.webm",
                                 "VpxDecoder: skipped a packet at 1333 ms that could not be "
                                 "decoded"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// 60 pictures a second without audio (timestamps 0, 17, 33, 50 ms ...) on
// a 60 Hz loop: every picture is at the front for exactly one engine frame,
// none is superseded unshown. (Due at the media time itself, a third of them
// were lost, the others shown for one and two frames in turn.)
TEST_F(VideoControllerPlaybackTest, SixtyPicturesASecondShowOneEngineFrameEach) {
  const auto superseded = vesk_host::Statistics()["VideoPlayer/picturesSuperseded"];
  m_player.OpenFile("vp9_60fps.webm", SinkKind::None);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(m_player.PictureTimes().size(), 120u);
  EXPECT_EQ(m_player.PictureTimes()[1], 17 * kMs);
  ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
  std::vector<int64_t> fronts{m_player.FrontPicture()};
  while (m_player.C().GetState() == PLAYING) {
    m_player.Step();
    ASSERT_FALSE(HasFatalFailure());
    if (m_player.C().GetState() == PLAYING) fronts.push_back(m_player.FrontPicture());
  }
  EXPECT_EQ(m_player.C().GetState(), DONE);
  EXPECT_EQ(fronts, m_player.PictureTimes());
  EXPECT_EQ(vesk_host::Statistics()["VideoPlayer/picturesSuperseded"].sum, superseded.sum);
}

TEST_F(VideoControllerPlaybackTest, SeekWhilePlayingResumesAtTheTarget) {
  m_player.OpenFile("vp8_vorbis.webm", SinkKind::WaveOut);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
  for (int i = 0; i < 20; ++i) m_player.Step();
  ASSERT_EQ(m_player.C().GetState(), PLAYING);
  int64_t before = m_player.C().GetMediaTime();
  EXPECT_GT(before, 300 * kMs);

  const int64_t target = 1200 * kMs;
  m_player.Seek(target);
  ASSERT_EQ(m_player.C().GetState(), INITIAL_BUFFERING);
  // The media time reads the target until the queues have refilled.
  for (int i = 0; i < 600 && m_player.C().GetState() == INITIAL_BUFFERING; ++i) {
    EXPECT_EQ(m_player.C().GetMediaTime(), target);
    m_player.Step();
    ASSERT_FALSE(HasFatalFailure());
  }
  ASSERT_EQ(m_player.C().GetState(), PLAYING);
  int64_t resumed = m_player.C().GetMediaTime();
  EXPECT_GE(resumed, target - 50 * kMs);
  EXPECT_LE(resumed, target + 50 * kMs);
  int64_t front = m_player.FrontPicture();
  EXPECT_GE(front, target);
  EXPECT_LT(front, target + 100 * kMs);

  ASSERT_TRUE(m_player.StepUntil(DONE, 600));
  EXPECT_EQ(m_player.States(), (std::vector<State>{PARSING_METADATA, INITIAL_BUFFERING, PLAYING,
                                                   INITIAL_BUFFERING, PLAYING, DONE}));
  // Only the audio from the target on was heard after the seek.
  EXPECT_NEAR(m_player.C().GetMediaTime(), 2 * kSecond, 60 * kMs);
}

// A seek to the end or past it: every packet after it is preroll, so no
// sound follows. Playback ends there, the media time never reads before the
// target, and none of the audio queued before the seek is heard.
struct EndSeekCase {
  const char* name;
  SinkKind sink;
  int64_t pastTheEnd;  // added to the duration
};

void PrintTo(const EndSeekCase& c, std::ostream* os) { *os << c.name; }

class SeekToTheEnd : public VideoControllerPlaybackTest,
                     public ::testing::WithParamInterface<EndSeekCase> {};

TEST_P(SeekToTheEnd, EndsAtTheTargetWithoutOldSound) {
  const EndSeekCase& c = GetParam();
  m_player.OpenFile("vp8_vorbis.webm", c.sink);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
  for (int i = 0; i < 30; ++i) m_player.Step();
  ASSERT_EQ(m_player.C().GetState(), PLAYING);
  const int64_t target = m_player.C().GetParser()->GetDuration() + c.pastTheEnd;
  m_player.Seek(target);
  uint64_t heardAtSeek = vesk_host::WaveOutPlayedByteCount();
  for (int i = 0; i < 600 && m_player.C().GetState() != DONE; ++i) {
    m_player.Step();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(m_player.C().GetMediaTime(), target) << "in state " << m_player.C().GetState();
  }
  ASSERT_EQ(m_player.C().GetState(), DONE);
  // PLAYING may come and go within the step that ends the buffering.
  std::vector<State> states = m_player.States();
  if (states.size() == 5) states.insert(states.end() - 1, PLAYING);
  EXPECT_EQ(states, (std::vector<State>{PARSING_METADATA, INITIAL_BUFFERING, PLAYING,
                                        INITIAL_BUFFERING, PLAYING, DONE}));
  EXPECT_LT(m_player.C().GetMediaTime(), target + 100 * kMs);
  if (c.sink == SinkKind::WaveOut) {
    EXPECT_EQ(vesk_host::WaveOutPlayedByteCount(), heardAtSeek);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, SeekToTheEnd,
    ::testing::Values(EndSeekCase{"ToTheDurationOnTheWaveOutDevice", SinkKind::WaveOut, 0},
                      EndSeekCase{"PastTheEndOnTheWaveOutDevice", SinkKind::WaveOut, 500 * kMs},
                      EndSeekCase{"ToTheDurationOnAHostAudioChannel", SinkKind::Audio2, 0},
                      EndSeekCase{"PastTheEndOnAHostAudioChannel", SinkKind::Audio2, 500 * kMs}),
    [](const ::testing::TestParamInfo<EndSeekCase>& info) { return info.param.name; });

// The host channel's clock after a seek: the step that returns to PLAYING
// already reads the new start (the first audio at or after the target), and
// from there the media time only moves on.
TEST_F(VideoControllerPlaybackTest, AHostChannelReadsTheTargetAsSoonAsPlaybackResumes) {
  m_player.OpenFile("vp8_vorbis.webm", SinkKind::Audio2);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
  for (int i = 0; i < 20; ++i) m_player.Step();
  const int64_t target = 1500 * kMs;
  m_player.Seek(target);
  ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
  int64_t resumed = m_player.C().GetMediaTime();
  EXPECT_GE(resumed, target);
  EXPECT_LT(resumed, target + 50 * kMs);
  for (int64_t last = resumed; m_player.C().GetState() == PLAYING;) {
    m_player.Step();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(m_player.C().GetMediaTime(), last);
    last = m_player.C().GetMediaTime();
  }
  EXPECT_EQ(m_player.C().GetState(), DONE);
}

// Once DONE the media time stays at the end, whether the sink's clock or,
// after the audio played out, the controller's stopwatch was counting.
class ClockAtTheEnd : public VideoControllerPlaybackTest,
                      public ::testing::WithParamInterface<SinkKind> {};

TEST_P(ClockAtTheEnd, StaysOnceDone) {
  m_player.OpenFile("vp8_vorbis.webm", GetParam());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m_player.StepUntil(DONE, 600));
  const int64_t end = m_player.C().GetMediaTime();
  EXPECT_NEAR(end, 2 * kSecond, 60 * kMs);
  for (int i = 0; i < 120; ++i) m_player.Step();
  EXPECT_EQ(m_player.C().GetMediaTime(), end);
}

INSTANTIATE_TEST_SUITE_P(Sinks, ClockAtTheEnd,
                         ::testing::Values(SinkKind::WaveOut, SinkKind::Audio2),
                         [](const ::testing::TestParamInfo<SinkKind>& info) {
                           return info.param == SinkKind::WaveOut ? "WaveOutDevice"
                                                                  : "HostAudioChannel";
                         });

TEST_F(VideoControllerPlaybackTest, LoopModePlaysPastTheDurationWithoutFinishing) {
  m_player.OpenFile("vp8_vorbis.webm", SinkKind::WaveOut, true);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
  int64_t duration = m_player.C().GetParser()->GetDuration();
  ASSERT_GT(duration, 1900 * kMs);
  m_player.ExpectPasses(4, duration);

  // Two and a half passes.
  while (m_player.C().GetMediaTime() < duration * 5 / 2) {
    m_player.Step();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(m_player.C().GetState(), PLAYING);
  }
  EXPECT_EQ(m_player.States(), (std::vector<State>{PARSING_METADATA, INITIAL_BUFFERING, PLAYING}));
  // The pictures of the third pass carry the times of the third pass.
  EXPECT_GE(m_player.FrontPicture(), 2 * duration);
  EXPECT_GT(m_player.CheckedPictures(), 250);
}

// A download that stalls after part of the stream: the audio runs low,
// playback buffers, and carries on once the rest has arrived. The audio
// packet queue holds 30 s, so the stream repeats a fixture for 34 s.
TEST_F(VideoControllerPlaybackTest, AStalledDownloadBuffersAndRecovers) {
  std::vector<int64_t> pictures;
  std::vector<size_t> passStarts;
  test::Bytes file = test::RepeatedWebm("vp8_vorbis.webm", 17, &pictures, &passStarts);
  ASSERT_EQ(passStarts.size(), 17u);
  m_player.OpenDownload(pictures, SinkKind::WaveOut);
  // Past the 30 s that the initial buffering waits for (beyond what the
  // decoder has taken), a pass before the end.
  const size_t stallAt = passStarts[16];
  Feeder feeder{file, m_player.Download()};
  auto feed = [&](size_t upTo, size_t step) { feeder.Feed(upTo, step); };
  // The headers and the first pictures at once: from here on every packet
  // read has something to show for it.
  feed(stallAt, 16384);

  // Metadata, initial buffering, then playing until the audio runs low; the
  // long stretch runs at 10 engine frames a second.
  for (int i = 0; i < 2000 && m_player.C().GetState() != BUFFERING; ++i) {
    feed(stallAt, 65536);
    m_player.Step(m_player.C().GetState() == PLAYING ? 100 * kMs : test::kEngineFrameNs);
    ASSERT_FALSE(HasFatalFailure());
  }
  ASSERT_EQ(m_player.C().GetState(), BUFFERING);
  EXPECT_EQ(feeder.fed, stallAt);
  int64_t stalledAt = m_player.C().GetMediaTime();
  EXPECT_GT(stalledAt, 28 * kSecond);

  // Nothing arrives: the clock stays stopped.
  for (int i = 0; i < 30; ++i) m_player.Step();
  EXPECT_EQ(m_player.C().GetState(), BUFFERING);
  EXPECT_EQ(m_player.C().GetMediaTime(), stalledAt);

  // The rest arrives: the follow-up pause, then playback to the end.
  auto statsBefore = vesk_host::Statistics()["VideoPlayer/buffering"];
  for (int i = 0; i < 2000 && m_player.C().GetState() != DONE; ++i) {
    feed(file.size(), 4096);
    m_player.Step();
    ASSERT_FALSE(HasFatalFailure());
    if (m_player.C().GetState() == BUFFERING || m_player.C().GetState() == FINISHING_BUFFERING) {
      EXPECT_EQ(m_player.C().GetMediaTime(), stalledAt) << "the clock ran while buffering";
    }
  }
  ASSERT_EQ(m_player.C().GetState(), DONE);
  EXPECT_EQ(m_player.States(), (std::vector<State>{PARSING_METADATA, INITIAL_BUFFERING, PLAYING,
                                                   BUFFERING, FINISHING_BUFFERING, PLAYING, DONE}));
  auto statsAfter = vesk_host::Statistics()["VideoPlayer/buffering"];
  EXPECT_EQ(statsAfter.count, statsBefore.count + 1);
  EXPECT_GE(statsAfter.sum - statsBefore.sum, 500);  // ms stalled
  EXPECT_GE(m_player.C().GetMediaTime(), pictures.back());
}

// Without audio the pictures pace a stall instead: once the last picture read
// is due and nothing more has arrived, playback buffers with the clock
// stopped before the next picture's time, and every picture is shown once
// the rest has arrived.
TEST_F(VideoControllerPlaybackTest, AStalledDownloadWithoutAudioBuffersAndSkipsNothing) {
  std::vector<int64_t> pictures;
  std::vector<size_t> passStarts;
  test::Bytes file = test::RepeatedWebm("video_only.webm", 4, &pictures, &passStarts);
  ASSERT_EQ(passStarts.size(), 4u);
  m_player.OpenDownload(pictures, SinkKind::None);
  const size_t stallAt = passStarts[2];
  Feeder feeder{file, m_player.Download()};
  auto feed = [&](size_t upTo, size_t step) { feeder.Feed(upTo, step); };
  std::vector<int64_t> shown;
  auto step = [&] {
    m_player.Step();
    int64_t front = m_player.FrontPicture();
    if (front >= 0 && (shown.empty() || shown.back() != front)) shown.push_back(front);
  };

  feed(stallAt, 16384);
  for (int i = 0; i < 2000 && m_player.C().GetState() != BUFFERING; ++i) {
    feed(stallAt, 4096);
    step();
    ASSERT_FALSE(HasFatalFailure());
  }
  ASSERT_EQ(m_player.C().GetState(), BUFFERING);
  EXPECT_EQ(feeder.fed, stallAt);
  // Stopped at the last picture read, before the next one was due.
  int64_t stalledAt = m_player.C().GetMediaTime();
  size_t lastRead = static_cast<size_t>(
      std::find(pictures.begin(), pictures.end(), m_player.FrontPicture()) - pictures.begin());
  ASSERT_LT(lastRead + 1, pictures.size());
  EXPECT_GE(stalledAt, pictures[lastRead]);
  EXPECT_LT(stalledAt, pictures[lastRead + 1]);
  EXPECT_GT(stalledAt, 3 * kSecond);

  for (int i = 0; i < 30; ++i) step();
  EXPECT_EQ(m_player.C().GetState(), BUFFERING);
  EXPECT_EQ(m_player.C().GetMediaTime(), stalledAt);

  for (int i = 0; i < 2000 && m_player.C().GetState() != DONE; ++i) {
    feed(file.size(), 4096);
    step();
    ASSERT_FALSE(HasFatalFailure());
  }
  ASSERT_EQ(m_player.C().GetState(), DONE);
  EXPECT_EQ(m_player.States(), (std::vector<State>{PARSING_METADATA, INITIAL_BUFFERING, PLAYING,
                                                   BUFFERING, FINISHING_BUFFERING, PLAYING, DONE}));
  EXPECT_EQ(shown, pictures);
}

struct DownloadSeekCase {
  const char* name;
  bool cuesAtTheEnd;  // the 90 s stream has Cues after its clusters, or none
  int64_t fedMs;      // fed up to the first cluster at or after this time
  int64_t targetMs;
  bool restArrives;  // after the seek every cluster arrives, never what follows
};

void PrintTo(const DownloadSeekCase& c, std::ostream* os) { *os << c.name; }

class DownloadSeek : public VideoControllerPlaybackTest,
                     public ::testing::WithParamInterface<DownloadSeekCase> {};

// A seek while the stream downloads needs neither the rest of the stream nor
// its Cues: to a target in the part read, the clusters read lead there; to
// one beyond, the reader reads on as the bytes arrive. Once feeding stops,
// playback is back within a second of engine frames.
TEST_P(DownloadSeek, IsBackToPlayingWithinASecondOfFeedingStopping) {
  const DownloadSeekCase& c = GetParam();
  std::vector<int64_t> pictures;
  std::vector<size_t> passStarts;
  test::Bytes file =
      test::RepeatedWebm("vp8_vorbis.webm", 45, &pictures, &passStarts, c.cuesAtTheEnd);
  test::ClusterLayout layout = test::ReadClusterLayout(file);
  ASSERT_GT(layout.clusters.size(), 10u);
  ASSERT_GT(layout.clusters.back().second, 86000);
  EXPECT_EQ(layout.end < file.size(), c.cuesAtTheEnd);
  size_t fed = 0;
  while (layout.clusters[fed].second < c.fedMs) ++fed;
  const size_t fedEnd = layout.clusters[fed].first;

  m_player.OpenDownload(pictures, SinkKind::WaveOut);
  m_player.Download().Feed(file.data(), fedEnd);
  ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
  for (int i = 0; i < 30; ++i) m_player.Step();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(m_player.C().GetState(), PLAYING);
  ASSERT_FALSE(m_player.Download().IsStarved());

  const int64_t target = c.targetMs * kMs;
  m_player.Seek(target);
  ASSERT_EQ(m_player.C().GetState(), INITIAL_BUFFERING);
  if (c.restArrives) {
    // The target has not arrived: the reader waits for it.
    ASSERT_TRUE(test::Eventually([&] { return m_player.Download().IsStarved(); }));
    m_player.Download().Feed(file.data() + fedEnd, layout.end - fedEnd);
  }
  int frames = 0;
  for (; frames < 60 && m_player.C().GetState() != PLAYING; ++frames) {
    m_player.Step();
    ASSERT_FALSE(HasFatalFailure());
  }
  ASSERT_EQ(m_player.C().GetState(), PLAYING) << "after " << frames << " engine frames";
  EXPECT_GE(m_player.C().GetMediaTime(), target);
  EXPECT_LT(m_player.C().GetMediaTime(), target + 100 * kMs);
  EXPECT_GE(m_player.FrontPicture(), target);
  // And plays on from there.
  for (int i = 0; i < 30; ++i) m_player.Step();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(m_player.C().GetState(), PLAYING);
  EXPECT_GT(m_player.C().GetMediaTime(), target + 400 * kMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadSeek,
    ::testing::Values(DownloadSeekCase{"CuesAtTheEndTargetRead", true, 72000, 1000, false},
                      DownloadSeekCase{"CuesAtTheEndTargetBeyond", true, 36000, 45000, true},
                      DownloadSeekCase{"NoCuesTargetRead", false, 72000, 1000, false},
                      DownloadSeekCase{"NoCuesTargetBeyond", false, 36000, 45000, true}),
    [](const ::testing::TestParamInfo<DownloadSeekCase>& info) { return info.param.name; });

}  // namespace

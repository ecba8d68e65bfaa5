#include "playback/VideoController.h"

#include "VideoControllerFixture.h"

namespace {

using namespace controller_test;

// ---------------------------------------------------------------------------
// Construction and metadata.

class ConstructionTest : public VideoControllerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConstructionTest, CreatesTheParserWithTheClockPaused) {
  bool withSink = GetParam();
  Make(withSink, 3, true);
  EXPECT_EQ(m_factory.stream, Stream());
  EXPECT_EQ(m_factory.flags, withSink ? 3 : 2);
  EXPECT_EQ(m_factory.audioTrackIndex, 3);
  EXPECT_TRUE(m_factory.loop);
  EXPECT_EQ(C().GetState(), PARSING_METADATA);
  EXPECT_EQ(m_sink.pauseDepth, withSink ? 1 : 0);
  vesk_host::AdvanceClock(500 * kMs);
  C().Update();
  EXPECT_EQ(C().GetMediaTime(), 0);
  EXPECT_EQ(C().GetState(), PARSING_METADATA);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutSink, ConstructionTest, ::testing::Bool());

TEST_F(VideoControllerTest, ParserErrorWhileParsingMetadataEndsWithoutLogLine) {
  Make(true);
  Parser().error = ParserError::kInvalidMetadata;
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_EQ(C().GetErrors().parserError, ParserError::kInvalidMetadata);
  C().Seek(10 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_TRUE(Parser().seeks.empty());
  EXPECT_TRUE(vesk_host::LogLines().empty());
}

TEST_F(VideoControllerTest, AParserThatCouldNotBeMadeEndsPlaybackWithAnError) {
  m_factory.failParser = true;
  Make(true);
  EXPECT_EQ(C().GetState(), PARSING_METADATA);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_EQ(C().GetErrors().parserError, VideoController::kParserNotCreated);
  EXPECT_EQ(C().GetParser(), nullptr);
}

TEST_F(VideoControllerTest, MetadataReadyMakesDecodersFromTheParsersRecordsAndQueues) {
  Make(true);
  C().Update();
  EXPECT_EQ(m_factory.videoDecoderRequests, 0);
  ReadyMetadata(true, true);
  EXPECT_EQ(C().GetState(), INITIAL_BUFFERING);
  EXPECT_EQ(Video().metadata, &Parser().video);
  EXPECT_EQ(Video().packets, Parser().videoPackets.get());
  EXPECT_EQ(Audio().metadata, &Parser().audio);
  EXPECT_EQ(Audio().packets, Parser().audioPackets.get());
  EXPECT_EQ(C().GetVideoDecoder(), m_factory.video);
  EXPECT_EQ(C().GetAudioDecoder(), m_factory.audio);
  EXPECT_EQ(C().GetAudioSink(), &m_sink);
  vesk_host::AdvanceClock(300 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 0);
}

// A stream whose tracks give neither packet queue has nothing to play: it
// ends at once with an error, with a sink or without, instead of waiting in
// INITIAL_BUFFERING for good. A track of a codec the module plays (its type
// damaged) or a subtitle track means the playable track is damaged or
// missing; tracks of unknown codecs only, that the codec is not supported.
struct NothingToPlayCase {
  const char* name;
  std::vector<TrackMetadata> tracks;
  ParserError parserError;
  VideoDecoderError videoError;
};

TrackMetadata Track(TrackType type, const char* codec) {
  return TrackMetadata{type, 0, codec, "und", "", false, 0, 0, false, 0, 0};
}

class NothingToPlayTest
    : public VideoControllerTest,
      public ::testing::WithParamInterface<std::tuple<NothingToPlayCase, bool>> {};

TEST_P(NothingToPlayTest, EndsAtOnceWithAnError) {
  const NothingToPlayCase& c = std::get<0>(GetParam());
  const bool withSink = std::get<1>(GetParam());
  Make(withSink);
  for (const TrackMetadata& track : c.tracks) Parser().tracks.push_back(&track);
  ReadyMetadata(false, false);
  EXPECT_EQ(C().GetState(), DONE);
  const ErrorRecord errors = C().GetErrors();
  EXPECT_EQ(errors.parserError, c.parserError);
  EXPECT_EQ(errors.videoDecoderError, c.videoError);
  EXPECT_EQ(errors.audioDecoderError, AudioDecoderError::kNone);
  EXPECT_EQ(m_factory.videoDecoderRequests + m_factory.audioDecoderRequests, 0);
  EXPECT_EQ(m_sink.starts, 0);
  EXPECT_EQ(m_sink.pauseDepth, 0);
  C().Seek(10 * kMs);  // ignored at DONE
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_TRUE(Parser().seeks.empty());
}

const NothingToPlayCase kNothingToPlayCases[] = {
    {"NoTrackRecords", {}, ParserError::kCorrupt, VideoDecoderError::kNone},
    {"PlayableCodecOfNoType",
     {Track(TrackType::Other, "VP9")},
     ParserError::kCorrupt,
     VideoDecoderError::kNone},
    {"SubtitlesAlone",
     {Track(TrackType::Subtitle, "D_WEBVTT/SUBTITLES")},
     ParserError::kCorrupt,
     VideoDecoderError::kNone},
    {"WebVttOfNoType",
     {Track(TrackType::Other, "D_WEBVTT/SUBTITLES")},
     ParserError::kCorrupt,
     VideoDecoderError::kNone},
    {"UnknownCodecsOnly",
     {Track(TrackType::Audio, "A_AAC"), Track(TrackType::Other, "X_UNKNOWN")},
     ParserError::kNone,
     VideoDecoderError::kUnsupportedCodec},
    {"UnknownCodecBesideSubtitles",
     {Track(TrackType::Other, "X_UNKNOWN"), Track(TrackType::Subtitle, "D_WEBVTT/SUBTITLES")},
     ParserError::kCorrupt,
     VideoDecoderError::kNone},
};

INSTANTIATE_TEST_SUITE_P(Cases, NothingToPlayTest,
                         ::testing::Combine(::testing::ValuesIn(kNothingToPlayCases),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "WithSink" : "WithoutSink");
                         });

// A sink the stream cannot use (no audio queue, or an audio codec that is not
// supported) gets back every pause level the controller gave it; m_clock then
// carries those levels and becomes the media clock.
struct ForgottenSinkCase {
  const char* name;
  bool audioQueue;
  bool pausedBefore;
};

class ForgottenSinkTest : public VideoControllerTest,
                          public ::testing::WithParamInterface<ForgottenSinkCase> {};

TEST_P(ForgottenSinkTest, VideoPlaysOnTheStopwatch) {
  const auto& c = GetParam();
  m_factory.rejectAudio = true;
  Make(true);
  if (c.pausedBefore) C().Pause();
  ReadyMetadata(true, c.audioQueue);
  EXPECT_EQ(m_factory.audioDecoderRequests, c.audioQueue ? 1 : 0);
  EXPECT_EQ(C().GetAudioSink(), nullptr);
  EXPECT_EQ(m_sink.pauseDepth, 0);
  FillForStart();
  C().Update();
  ASSERT_EQ(C().GetState(), PLAYING);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(C().GetMediaTime(), c.pausedBefore ? 0 : 100 * kMs);
  C().Resume();
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(C().GetMediaTime(), c.pausedBefore ? 100 * kMs : 200 * kMs);
  EXPECT_EQ(m_sink.starts, 0);
  EXPECT_EQ(m_sink.pauseDepth, 0);
  delete m_controller;
  m_controller = nullptr;
  EXPECT_EQ(m_sink.stops, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForgottenSinkTest,
                         ::testing::Values(ForgottenSinkCase{"NoAudioQueue", false, false},
                                           ForgottenSinkCase{"NoAudioQueuePaused", false, true},
                                           ForgottenSinkCase{"AudioCodecRejected", true, false},
                                           ForgottenSinkCase{"AudioRejectedPaused", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A decoder that fails its set-up never fills nor finishes its queue: it is
// given up at once (its error stays readable) and playback goes on without it.
struct FailedSetUpCase {
  const char* name;
  bool video;  // which decoder fails
};

class FailedSetUpTest : public VideoControllerTest,
                        public ::testing::WithParamInterface<FailedSetUpCase> {};

TEST_P(FailedSetUpTest, TheDecoderIsGivenUpAndPlaybackGoesOnWithoutIt) {
  const bool video = GetParam().video;
  const VideoDecoderError videoError =
      video ? VideoDecoderError::kUnsupportedCodec : VideoDecoderError::kNone;
  const AudioDecoderError audioError =
      video ? AudioDecoderError::kNone : AudioDecoderError::kUnsupportedCodec;
  m_factory.videoSetUpError = videoError;
  m_factory.audioSetUpError = audioError;
  Make(true);
  ReadyMetadata(true, true);
  ErrorRecord errors = C().GetErrors();
  EXPECT_EQ(errors.videoDecoderError, videoError);
  EXPECT_EQ(errors.audioDecoderError, audioError);
  EXPECT_EQ(C().GetVideoDecoder() == nullptr, video);
  EXPECT_EQ(C().GetAudioDecoder() == nullptr, !video);
  EXPECT_EQ(C().GetAudioSink() == nullptr, !video);  // no audio to start the sink on
  EXPECT_EQ(m_sink.pauseDepth, video ? 1 : 0);
  // The factory's pointer to the decoder given up is stale.
  if (video) {
    m_factory.video = nullptr;
  } else {
    m_factory.audio = nullptr;
  }
  FillForStart();
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(C().GetErrors().audioDecoderError, audioError);
}

INSTANTIATE_TEST_SUITE_P(Decoders, FailedSetUpTest,
                         ::testing::Values(FailedSetUpCase{"Video", true},
                                           FailedSetUpCase{"Audio", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A video track whose codec no decoder takes (the parser's codec None) is an
// error ("video codec is not supported"), and its packets are dropped; a
// decoder of a known codec that could not be made (no memory) is no error.
// The audio plays on either way. (An unknown codec reached DONE as a stream
// without pictures, with no error.)
struct NoVideoDecoderCase {
  const char* name;
  VideoCodec codec;
  VideoDecoderError error;
};

class NoVideoDecoderTest : public VideoControllerTest,
                           public ::testing::WithParamInterface<NoVideoDecoderCase> {};

TEST_P(NoVideoDecoderTest, OnlyAnUnknownCodecIsAnError) {
  const NoVideoDecoderCase& c = GetParam();
  m_factory.rejectVideo = true;
  Make(true);
  Parser().video.codec = c.codec;
  ReadyMetadata(true, true);
  EXPECT_EQ(C().GetVideoDecoder(), nullptr);
  EXPECT_EQ(C().GetErrors().videoDecoderError, c.error);
  EXPECT_TRUE(Parser().videoPackets->IsFinished()) << "packets no decoder takes are dropped";
  FillForStart();
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(C().GetAudioSink(), &m_sink);
  EXPECT_EQ(C().GetErrors().videoDecoderError, c.error);
}

INSTANTIATE_TEST_SUITE_P(Codecs, NoVideoDecoderTest,
                         ::testing::Values(NoVideoDecoderCase{"Unknown", VideoCodec::None,
                                                              VideoDecoderError::kUnsupportedCodec},
                                           NoVideoDecoderCase{"KnownButNotMade", VideoCodec::VP8,
                                                              VideoDecoderError::kNone}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without an audio decoder nobody takes the audio packets: their queue would
// fill and then hold the reader back for good, so it is kept finished, also
// after a seek's flush reopened it.
TEST_F(VideoControllerTest, AudioPacketsNoDecoderTakesAreRefused) {
  m_factory.rejectAudio = true;
  Make(true);
  ReadyMetadata(true, true);
  EXPECT_TRUE(Parser().audioPackets->IsFinished());
  FillForStart({0, 40 * kMs});
  C().Update();
  ASSERT_EQ(C().GetState(), PLAYING);
  SetPictures({0, 40 * kMs});
  C().Seek(20 * kMs);
  Parser().audioPackets->Flush();  // the reader's flush
  C().Update();
  EXPECT_TRUE(Parser().audioPackets->IsFinished());
}

// ---------------------------------------------------------------------------
// Initial buffering.

struct BufferedCase {
  const char* name;
  bool pcmFull;
  bool picturesFull;
  bool audioPacketsFull;
  bool videoPacketsFull;
  bool starts;
};

class BufferedEnoughTest : public VideoControllerTest,
                           public ::testing::WithParamInterface<BufferedCase> {};

TEST_P(BufferedEnoughTest, WaitsForDecodedQueuesAndOnePacketQueue) {
  const auto& c = GetParam();
  Make(true);
  ReadyMetadata(true, true);
  Audio().FillTo(c.pcmFull ? 30 : 29);
  for (int i = 0; i < (c.picturesFull ? 5 : 4); ++i) Video().Push(i * 40 * kMs);
  if (c.audioPacketsFull) {
    Parser().audioPackets->Push(new test::FakePacket(0));
    Parser().audioPackets->Push(new test::FakePacket(30000 * kMs));
  } else {
    Parser().audioPackets->Push(new test::FakePacket(0));
  }
  if (c.videoPacketsFull) {
    Parser().videoPackets->Push(new test::FakePacket(0));
    Parser().videoPackets->Push(new test::FakePacket(40 * kMs));
  }
  C().Update();
  EXPECT_EQ(C().GetState(), c.starts ? PLAYING : INITIAL_BUFFERING);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferedEnoughTest,
    ::testing::Values(BufferedCase{"AllFull", true, true, true, false, true},
                      BufferedCase{"PcmShort", false, true, true, true, false},
                      BufferedCase{"PicturesShort", true, false, true, true, false},
                      BufferedCase{"VideoPacketsStandInForAudio", true, true, false, true, true},
                      BufferedCase{"NoPacketQueueFull", true, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoControllerTest, StartingWithASinkStartsItOnThePcmQueueAndResumesIt) {
  Make(true);
  ReadyMetadata(true, true);
  vesk_host::AdvanceClock(1234 * kMs + 999999);
  FillForStart();
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(m_sink.starts, 1);
  EXPECT_EQ(m_sink.startedMetadata, &Parser().audio);
  EXPECT_EQ(m_sink.startedQueue, Audio().GetFrameQueue());
  EXPECT_EQ(m_sink.pauseDepth, 0);
  auto stat = Stat("VideoPlayer/initialBuffering");
  EXPECT_EQ(stat.count, 1u);
  EXPECT_EQ(stat.sum, 1234);
  m_sink.mediaTime = 777 * kMs;
  EXPECT_EQ(C().GetMediaTime(), 777 * kMs);
}

TEST_F(VideoControllerTest, StartingWithoutASinkRestartsTheStopwatch) {
  Make(false);
  ReadyMetadata(true, false);
  vesk_host::AdvanceClock(5000 * kMs);
  FillForStart();
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(C().GetMediaTime(), 0);
  vesk_host::AdvanceClock(25 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 25 * kMs);
  EXPECT_TRUE(Video().skipUntil.empty());  // no audio decoder
}

// ---------------------------------------------------------------------------
// Running low and the end.

class PcmLowTest : public VideoControllerTest,
                   public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {};

TEST_P(PcmLowTest, FewerThanTenOpenBlocksStartBuffering) {
  auto [blocks, finished] = GetParam();
  StartPlaying(true);
  Audio().DrainTo(blocks);
  if (finished) Audio().GetFrameQueue()->SetFinished();
  C().Update();
  bool low = blocks < 10 && !finished;
  EXPECT_EQ(C().GetState(), low ? BUFFERING : PLAYING);
  EXPECT_EQ(m_sink.pauseDepth, low ? 1 : 0);
  if (low) {
    EXPECT_THAT(LoggedTexts(), ElementsAre(kLowLine));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PcmLowTest,
                         ::testing::Combine(::testing::Values(9u, 10u, 0u), ::testing::Bool()));

TEST_F(VideoControllerTest, AnEmptyFinishedPictureQueueEndsPlaybackWithoutASink) {
  StartPlaying(false, true, false);
  SetPictures({}, true);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_THAT(LoggedTexts(), ElementsAre(kFinishedLine));
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_GT(C().GetMediaTime(), 0);  // the clock is not stopped at the end
}

TEST_F(VideoControllerTest, WithASinkTheEndWaitsForTheLastAudio) {
  StartPlaying(true);
  m_sink.mediaTime = 80 * kMs;
  SetPictures({80 * kMs}, true);
  C().Update();  // the last picture falls due: it stays for this step's texture write
  EXPECT_EQ(Video().output.queue.Size(), 1u);
  C().Update();  // and goes in the next one
  EXPECT_EQ(Video().output.queue.Size(), 0u);
  EXPECT_EQ(C().GetState(), PLAYING);
  m_sink.playbackFinished = true;
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
}

// The sink may finish in the middle of the step that ends playback (its last
// block is marked done when the step reads its clock): it has played out,
// so another player may take it over.
TEST_F(VideoControllerTest, ASinkThatFinishesDuringTheLastStepCanBeTakenOver) {
  StartPlaying(true);
  m_sink.mediaTime = 80 * kMs;
  SetPictures({80 * kMs}, true);
  C().Update();
  C().Update();
  ASSERT_EQ(C().GetState(), PLAYING);
  m_sink.finishOnClockRead = true;
  C().Update();
  ASSERT_EQ(C().GetState(), DONE);
  int successor = 0;
  EXPECT_EQ(m_sink.claim.Claim(&successor), SinkClaim::Answer::kTakenOver);
  m_sink.claim.Release(&successor);
}

// The sink's clock stands still once its audio has played out; pictures that
// lie beyond the end of the audio must still fall due, so the media time runs
// on from there on the stopwatch (pausable as ever) until a seek.
TEST_F(VideoControllerTest, AfterTheAudioEndsTheClockRunsOnFromItsEnd) {
  StartPlaying(true);
  m_sink.mediaTime = 100 * kMs;
  m_sink.playbackFinished = true;
  SetPictures({100 * kMs, 200 * kMs, 300 * kMs}, true);
  C().Update();
  EXPECT_EQ(C().GetMediaTime(), 100 * kMs);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 200 * kMs);
  C().Update();
  EXPECT_EQ(Video().FrontTimestamp(), 200 * kMs);
  C().Pause();
  vesk_host::AdvanceClock(500 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 200 * kMs);
  C().Resume();

  // A seek hands the clock back to the sink, which plays the new start.
  C().Seek(0);
  m_sink.playbackFinished = false;
  m_sink.mediaTime = 0;
  FillForStart({0, 40 * kMs});
  C().Update();
  ASSERT_EQ(C().GetState(), PLAYING);
  vesk_host::AdvanceClock(100 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 0);
  EXPECT_EQ(m_sink.pauseDepth, 0);
}

TEST_F(VideoControllerTest, AudioOnlyEndsWhenTheSinkHasPlayedEverything) {
  m_factory.rejectVideo = true;
  StartPlaying(true, true, true);
  EXPECT_EQ(C().GetVideoDecoder(), nullptr);
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  m_sink.playbackFinished = true;
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
}

TEST_F(VideoControllerTest, NoDecoderAndNoSinkEndsAtOnce) {
  m_factory.rejectVideo = true;
  Make(false);
  ReadyMetadata(true, false);
  FillForStart();
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_THAT(LoggedTexts(), ElementsAre(kFinishedLine));
}

// Without a sink the parser reads no audio: a stream whose only track is
// audio has nothing to buffer and plays silently on the stopwatch for its
// duration (for ever in loop mode).
struct UnreadAudioCase {
  const char* name;
  bool looped;
  int64_t duration;  // ms
  int64_t doneAt;    // ms of media time, or -1: never
};

class UnreadAudioTest : public VideoControllerTest,
                        public ::testing::WithParamInterface<UnreadAudioCase> {};

TEST_P(UnreadAudioTest, PlaysOnTheStopwatchForTheDuration) {
  const auto& c = GetParam();
  Make(false, 0, c.looped);
  Parser().audio.codec = AudioCodec::Vorbis;
  Parser().duration = c.duration * kMs;
  ReadyMetadata(false, false);
  for (int64_t ms = 0; ms <= 3000; ms += 100) {
    bool done = c.doneAt >= 0 && ms >= c.doneAt;
    ASSERT_EQ(C().GetState(), done ? DONE : PLAYING) << ms;
    if (!done) {
      ASSERT_EQ(C().GetMediaTime(), ms * kMs);
    }
    vesk_host::AdvanceClock(100 * kMs);
    C().Update();
  }
  EXPECT_EQ(m_factory.videoDecoderRequests + m_factory.audioDecoderRequests, 0);
  EXPECT_TRUE(C().GetErrors().IsOk());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadAudioTest,
                         ::testing::Values(UnreadAudioCase{"EndsAtTheDuration", false, 2000, 2000},
                                           UnreadAudioCase{"NoDurationEndsAtOnce", false, 0, 0},
                                           UnreadAudioCase{"LoopedNeverEnds", true, 2000, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoControllerTest, UnreadAudioFollowsASeekAndThePause) {
  Make(false);
  Parser().audio.codec = AudioCodec::Vorbis;
  Parser().duration = 2000 * kMs;
  ReadyMetadata(false, false);
  ASSERT_EQ(C().GetState(), PLAYING);
  C().Seek(1500 * kMs);
  C().Update();
  ASSERT_EQ(C().GetState(), PLAYING);
  C().Pause();
  vesk_host::AdvanceClock(1000 * kMs);
  C().Update();
  EXPECT_EQ(C().GetMediaTime(), 1500 * kMs);
  C().Resume();
  vesk_host::AdvanceClock(499 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  vesk_host::AdvanceClock(1 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), DONE);
  EXPECT_EQ(Parser().seeks, std::vector<int64_t>{1500 * kMs});
}

// ---------------------------------------------------------------------------
// Buffering during playback.

TEST_F(VideoControllerTest, BufferingEndsWithAFixedFollowUpPause) {
  StartPlaying(true);
  vesk_host::AdvanceClock(10 * kMs);
  RunLow();
  EXPECT_EQ(m_sink.pauseDepth, 1);
  vesk_host::AdvanceClock(700 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), BUFFERING);
  vesk_host::AdvanceClock(300 * kMs + 123);
  SetPictures({0, 40 * kMs});
  C().Update();
  EXPECT_EQ(C().GetState(), FINISHING_BUFFERING);
  auto stat = Stat("VideoPlayer/buffering");
  EXPECT_EQ(stat.count, 1u);
  EXPECT_EQ(stat.sum, 1000);
  // Full queues do not shorten the pause; emptied ones do not lengthen it.
  vesk_host::AdvanceClock(1999 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), FINISHING_BUFFERING);
  EXPECT_EQ(m_sink.pauseDepth, 1);
  SetPictures({});
  vesk_host::AdvanceClock(1 * kMs);
  C().Update();  // resumes, then at once runs low again
  EXPECT_EQ(C().GetState(), BUFFERING);
  EXPECT_EQ(m_sink.pauseDepth, 1);
  EXPECT_THAT(LoggedTexts(), ElementsAre(kLowLine, kFollowUpLine, kResumeLine, kLowLine));
  EXPECT_EQ(Stat("VideoPlayer/buffering").count, 1u);
  EXPECT_EQ(Stat("VideoPlayer/initialBuffering").count, 1u);
}

TEST_F(VideoControllerTest, BufferingRecoversInOneUpdateWhenQueuesAreBack) {
  StartPlaying(true);
  RunLow();
  SetPictures({0});
  vesk_host::AdvanceClock(2000 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), FINISHING_BUFFERING);
  vesk_host::AdvanceClock(2000 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(m_sink.pauseDepth, 0);
}

TEST_F(VideoControllerTest, BufferingStillDropsSupersededPictures) {
  StartPlaying(true);
  RunLow();
  Audio().DrainTo(0);  // stays low
  m_sink.mediaTime = 45 * kMs;
  SetPictures({0, 40 * kMs, 80 * kMs});
  C().Update();
  EXPECT_EQ(C().GetState(), BUFFERING);
  EXPECT_EQ(Video().FrontTimestamp(), 40 * kMs);
}

TEST_F(VideoControllerTest, AUserPauseDuringBufferingOutlastsTheFollowUpPause) {
  StartPlaying(false, true, false);
  vesk_host::AdvanceClock(100 * kMs);
  RunLow();
  C().Pause();
  SetPictures({0});
  C().Update();
  vesk_host::AdvanceClock(2000 * kMs);
  C().Update();
  EXPECT_EQ(C().GetState(), PLAYING);
  EXPECT_EQ(C().GetMediaTime(), 100 * kMs);
  vesk_host::AdvanceClock(500 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 100 * kMs);
  C().Resume();
  vesk_host::AdvanceClock(30 * kMs);
  EXPECT_EQ(C().GetMediaTime(), 130 * kMs);
}

TEST_F(VideoControllerTest, PauseAndResumeNestOnceEach) {
  StartPlaying(true);
  C().Pause();
  C().Pause();
  EXPECT_EQ(m_sink.pauseDepth, 1);
  C().Resume();
  C().Resume();
  EXPECT_EQ(m_sink.pauseDepth, 0);
  EXPECT_FALSE(C().IsPaused());
}

// ---------------------------------------------------------------------------
// Errors and destruction.

TEST_F(VideoControllerTest, GetErrorsReportsEachComponentOrZero) {
  Make(true);
  Parser().error = ParserError::kNone;
  ErrorRecord before = C().GetErrors();
  EXPECT_TRUE(before.IsOk());
  ReadyMetadata(true, true);
  Parser().error = ParserError::kCorrupt;
  Audio().error = AudioDecoderError::kUnsupportedCodec;
  Video().error = static_cast<VideoDecoderError>(7);  // a code without a name passes unchanged
  ErrorRecord errors = C().GetErrors();
  EXPECT_EQ(errors.parserError, ParserError::kCorrupt);
  EXPECT_EQ(errors.audioDecoderError, AudioDecoderError::kUnsupportedCodec);
  EXPECT_EQ(static_cast<int32_t>(errors.videoDecoderError), 7);
  EXPECT_EQ(errors.message, nullptr);
  C().Update();
  EXPECT_EQ(C().GetState(), INITIAL_BUFFERING);  // errors after metadata do not change the state
}

TEST_F(VideoControllerTest, DestructionWakesQueuesStopsTheSinkThenDestroysInOrder) {
  StartPlaying(true);
  uint64_t thread = vesk_host::CurrentThreadId();
  delete m_controller;
  m_controller = nullptr;
  EXPECT_THAT(
      m_log.Calls(),
      ElementsAre("sink Stop", "parser CloseQueues", "audio decoder destroyed, queue finished",
                  "video decoder destroyed, queue finished", "parser destroyed"));
  auto stat = Stat("VideoPlayer/destructorTime");
  EXPECT_EQ(stat.count, 1u);
  bool zoneSeen = false;
  for (const auto& zone : NewZones()) {
    if (zone.name != "VideoPlayer/destructorTime") continue;
    zoneSeen = true;
    EXPECT_EQ(zone.flags, 2);
    EXPECT_EQ(zone.threadId, thread);
    EXPECT_TRUE(zone.closed);
  }
  EXPECT_TRUE(zoneSeen);
}

}  // namespace

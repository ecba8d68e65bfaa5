#include "playback/MediaPipeline.h"

#include <gtest/gtest.h>
#include <memory>

#include "MediaFakes.h"
#include "TestSupport.h"

namespace {

constexpr int64_t kMs = 1000000;

// The pipeline over the fake factory's parser and decoders.
class MediaPipelineTest : public test::TrackedLeakCheck {
 protected:
  void TearDown() override {
    m_pipeline.reset();
    test::TrackedLeakCheck::TearDown();
  }
  // Made, with the metadata ready and the decoders made for these queues.
  void Make(bool video, bool audio) {
    m_pipeline = std::make_unique<MediaPipeline>(m_factory, Stream(), audio, 0, false, &m_progress);
    if (video) m_factory.parser->OfferVideo();
    if (audio) m_factory.parser->OfferAudio();
    m_factory.parser->metadataReady = true;
    m_pipeline->CreateDecoders(m_factory);
  }
  IZemStream* Stream() { return reinterpret_cast<IZemStream*>(&m_streamStandIn); }

  test::CallLog m_log;
  test::FakeFactory m_factory{&m_log};
  ZemEvent m_progress;
  int m_streamStandIn = 0;
  std::unique_ptr<MediaPipeline> m_pipeline;
};

TEST_F(MediaPipelineTest, TheParserIsAskedForAudioOnlyWithASink) {
  for (bool audio : {false, true}) {
    MediaPipeline pipeline(m_factory, Stream(), audio, 2, true, &m_progress);
    EXPECT_EQ(m_factory.flags, ParserFlags_Video | (audio ? ParserFlags_Audio : 0));
    EXPECT_EQ(m_factory.audioTrackIndex, 2);
    EXPECT_TRUE(m_factory.loop);
  }
}

TEST_F(MediaPipelineTest, ADecoderFailingItsSetUpIsGivenUpWithItsErrorKept) {
  m_factory.videoSetUpError = VideoDecoderError::kUnsupportedCodec;
  m_factory.audioSetUpError = AudioDecoderError::kUnsupportedCodec;
  Make(true, true);
  EXPECT_EQ(m_pipeline->Video(), nullptr);
  EXPECT_EQ(m_pipeline->Audio(), nullptr);
  const ErrorRecord errors = m_pipeline->GetErrors();
  EXPECT_EQ(errors.videoDecoderError, VideoDecoderError::kUnsupportedCodec);
  EXPECT_EQ(errors.audioDecoderError, AudioDecoderError::kUnsupportedCodec);
  // Their packets are refused: the queues stay finished, also after a seek's flush.
  EXPECT_TRUE(m_factory.parser->videoPackets->IsFinished());
  m_factory.parser->audioPackets->Flush();
  m_pipeline->FinishUndecodedPackets();
  EXPECT_TRUE(m_factory.parser->audioPackets->IsFinished());
}

TEST_F(MediaPipelineTest, AParserThatCouldNotBeMadeIsReported) {
  m_factory.failParser = true;
  MediaPipeline pipeline(m_factory, Stream(), false, 0, false, &m_progress);
  EXPECT_EQ(pipeline.Parser(), nullptr);
  EXPECT_EQ(pipeline.GetErrors().parserError, MediaPipeline::kParserNotCreated);
}

// The decoded queues are emptied before the parser hears of the seek.
TEST_F(MediaPipelineTest, ASeekEmptiesTheDecodedQueuesBeforeTheParserSeeks) {
  Make(true, true);
  m_factory.video->Push(0);
  m_factory.audio->FillTo(3);
  size_t leftAtSeek = 99;
  m_factory.parser->onSeek = [&] {
    leftAtSeek = m_factory.video->output.queue.Size() + m_factory.audio->output.queue.Size();
  };
  EXPECT_EQ(m_pipeline->Seek(1500 * kMs), 1u);
  EXPECT_EQ(leftAtSeek, 0u);
  EXPECT_EQ(m_factory.parser->seeks, std::vector<int64_t>{1500 * kMs});
}

struct LowCase {
  const char* name;
  int pictures;
  bool picturesFinished;
  int pcmBlocks;
  bool pcmFinished;
  bool low;
};

void PrintTo(const LowCase& c, std::ostream* os) { *os << c.name; }

class MediaPipelineLowTest : public MediaPipelineTest,
                             public ::testing::WithParamInterface<LowCase> {};

TEST_P(MediaPipelineLowTest, RunsLowWithoutAPictureOrWithFewPcmBlocks) {
  const LowCase& c = GetParam();
  Make(true, true);
  for (int i = 0; i < c.pictures; ++i) m_factory.video->Push(i * 40 * kMs);
  if (c.picturesFinished) m_factory.video->output.queue.SetFinished();
  m_factory.audio->FillTo(c.pcmBlocks);
  if (c.pcmFinished) m_factory.audio->output.queue.SetFinished();
  EXPECT_EQ(m_pipeline->IsRunningLow(), c.low);
  m_pipeline->FinishDecodedQueues();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaPipelineLowTest,
    ::testing::Values(LowCase{"Enough", 1, false, MediaPipeline::kLowPcmFrames, false, false},
                      LowCase{"NoPicture", 0, false, 20, false, true},
                      LowCase{"NoPictureButFinished", 0, true, 20, false, false},
                      LowCase{"FewPcmBlocks", 1, false, MediaPipeline::kLowPcmFrames - 1, false,
                              true},
                      LowCase{"FewPcmBlocksButFinished", 1, false, 1, true, false}),
    [](const ::testing::TestParamInfo<LowCase>& info) { return info.param.name; });

// The stream stalls under the video: no packet waits and the one picture
// queued is due.
TEST_F(MediaPipelineTest, ThePicturesRunOutWhenNothingFollowsTheDueOne) {
  Make(true, false);
  m_factory.video->Push(100 * kMs);
  EXPECT_FALSE(m_pipeline->HaveThePicturesRunOut(50 * kMs));
  EXPECT_TRUE(m_pipeline->HaveThePicturesRunOut(100 * kMs));
  m_factory.parser->videoPackets->Push(new test::FakePacket(140 * kMs));
  EXPECT_FALSE(m_pipeline->HaveThePicturesRunOut(100 * kMs));
}

// Decoded audio nobody plays is taken as the clock passes it; it has ended
// once all is taken from a finished queue.
TEST_F(MediaPipelineTest, DecodedAudioIsDroppedUpToTheClock) {
  Make(false, true);
  for (int64_t t : {0, 100, 200}) m_factory.audio->output.Push(t * kMs, PcmFrame::Geometry{2, 4});
  m_pipeline->DropPcmUpTo(100 * kMs);
  EXPECT_EQ(m_factory.audio->output.queue.Size(), 1u);
  EXPECT_FALSE(m_pipeline->HasDecodedAudioEnded());
  m_factory.audio->output.queue.SetFinished();
  m_pipeline->DropPcmUpTo(INT64_MAX);
  EXPECT_TRUE(m_pipeline->HasDecodedAudioEnded());
}

}  // namespace

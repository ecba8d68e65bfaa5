// VideoPlayer over fake media components, a fake texture and a script runtime
// stand-in that records the callbacks, on the manual clock.
#include "playback/VideoPlayer.h"

#include <functional>
#include <gmock/gmock.h>
#include <map>

#include "FakeStream.h"
#include "FakeTexture.h"
#include "MakeObject.h"
#include "MediaFakes.h"
#include "ScriptRuntime.h"
#include "playback/ErrorMessage.h"
#include "playback/VideoPlayerDeleter.h"

namespace {

using test::FakeStream;
using test::FakeTexture;
using test::MakeObject;
using ::testing::ElementsAre;

// Nanoseconds in a millisecond; picture times and clock steps are both in nanoseconds.
constexpr int64_t kMs = 1000000;

// Callbacks are recorded by name; `callable` is the address of a Hook.
struct Hook {
  std::string name;
  // Optional; runs inside the callback, after the call has been recorded.
  std::function<void(const int32_t*, int32_t)> action;
};
// Points at the running test's list, since CallHook is a plain function with no access to the
// fixture.
std::vector<std::string>* g_calls = nullptr;

// Joins the name and the integers with spaces, so a request for a 2x2 texture is recorded as
// "on_create_textures 2 2". The record is pushed before the action runs, which lets an action add
// to it through `back()`.
int32_t CallHook(PyObject* callable, IRoot*, const int32_t* integers, int32_t count) {
  auto* hook = reinterpret_cast<Hook*>(callable);
  std::string call = hook->name;
  for (int32_t i = 0; i < count; ++i) call += " " + std::to_string(integers[i]);
  g_calls->push_back(call);
  if (hook->action) hook->action(integers, count);
  return 0;
}
// Hooks belong to the test and are not reference counted, so there is nothing to release.
void ReleaseHook(PyObject*) {}
const vesk_host::ScriptRuntime kRuntime = {ReleaseHook, CallHook};

class VideoPlayerTest : public test::TrackedLeakCheck {
 protected:
  void SetUp() override {
    // The deleter's list lives until unload: made before the leak check.
    VideoPlayerDeleter::ScheduleDestruction(nullptr, nullptr, nullptr);
    // The warm-up entry has to be collected before the leak check takes its baseline, or its
    // release would upset the totals.
    CollectDestroyed();
    test::TrackedLeakCheck::SetUp();
    vesk_host::SetManualClock(true);
    vesk_host::InstallScriptRuntime(&kRuntime);
    g_calls = &m_calls;
    m_player = MakeObject<VideoPlayer>(m_factory);
  }
  void TearDown() override {
    // The order matters: dropping the player hands its controller and stream to the deleter, and
    // only after collection can the stream be back at its own single lock and the leak check
    // balance. Tests that drop the player themselves set m_player to null.
    if (m_player != nullptr) m_player->Unlock();
    for (auto* texture : m_textures) texture->Unlock();
    CollectDestroyed();
    vesk_host::InstallScriptRuntime(nullptr);
    EXPECT_EQ(m_stream.locks, 1);
    test::TrackedLeakCheck::TearDown();
  }

  static void CollectDestroyed() {
    ASSERT_TRUE(test::Eventually([] {
      vesk_host::Tick();
      return VideoPlayerDeleter::GetPendingCount() == 0;
    }));
  }
  void SetHook(VeskScriptCallback& callback, struct Hook& hook) {
    callback.callable = reinterpret_cast<PyObject*>(&hook);
  }
  FakeTexture* NewTexture(uint32_t width = 2, uint32_t height = 2) {
    auto* texture = MakeObject<FakeTexture>(width, height);
    m_textures.push_back(texture);
    return texture;
  }
  VideoPlayer& P() { return *m_player; }
  test::FakeVideoDecoder& Video() { return *m_factory.video; }
  void Tick() { vesk_host::Tick(); }

  void Initialize() { ASSERT_TRUE(P().Initialize(&m_stream, nullptr, 0, false).IsOk()); }
  // Metadata of a 2x2 video; one frame.
  void ReadyMetadata() {
    m_factory.parser->video.width = 2;
    m_factory.parser->video.height = 2;
    m_factory.parser->OfferVideo();
    m_factory.parser->metadataReady = true;
    // This frame takes the controller from parsing the metadata to initial buffering.
    Tick();
  }
  // Five pictures 40 ms apart, each filled with its own byte; one frame
  // starts playback (the picture at 0 is due).
  void StartPlaying() {
    Initialize();
    ReadyMetadata();
    for (int i = 0; i < 5; ++i) {
      // Pictures fall at 0, 40, 80, 120 and 160 ms.
      Video().Push(i * 40 * kMs);
      VideoFrame* frame = Video().output.queue.Back();
      // 2 x 2 pixels of 4 bytes make 16 bytes. Picture i holds the byte i + 1, so the first is
      // told apart from zeroed memory.
      std::fill(frame->pixels, frame->pixels + 16, static_cast<uint8_t>(i + 1));
      frame->averageColor[0] = 0.1f * static_cast<float>(i);
      frame->averageColor[3] = 1.0f;
    }
    m_factory.parser->videoPackets->SetFinished();
    Tick();
    ASSERT_EQ(P().GetState(), PLAYING);
  }

  std::vector<std::string> m_calls;
  test::CallLog m_log;
  test::FakeFactory m_factory{&m_log};
  FakeStream m_stream;
  RootRefLockWR<VideoPlayer>* m_player = nullptr;
  std::vector<RootRefLockWR<FakeTexture>*> m_textures;
  struct Hook m_onState {
    "on_state_change", nullptr
  };
  struct Hook m_onError {
    "on_error", nullptr
  };
  struct Hook m_onCreate {
    "on_create_textures", nullptr
  };
};

TEST_F(VideoPlayerTest, ANewPlayerReportsNothingAndIgnoresCommands) {
  // Commands without a controller leave no trace: the pause is not remembered either, as IsPaused
  // shows below.
  P().Pause();
  P().Resume();
  P().Seek(5);
  EXPECT_EQ(P().GetState(), UNINITIALIZED);
  EXPECT_FALSE(P().IsPaused());
  EXPECT_EQ(P().GetMediaTime(), 0);
  EXPECT_EQ(P().GetDuration(), 0);
  EXPECT_EQ(P().GetDownloadedMediaTime(), 0);
  VideoPlayer::VideoInfo info;
  EXPECT_STREQ(P().GetVideoInfo(&info).message, "video not initialized");
  CallError error = P().Initialize(nullptr, nullptr, 0, false);
  EXPECT_EQ(error.kind, ErrorKind_Value);
  EXPECT_EQ(error.message, "need a valid stream");
  // A rejected stream must not leave a controller behind.
  EXPECT_EQ(P().GetController(), nullptr);
}

TEST_F(VideoPlayerTest, InitializeHandsTheStreamAndTrackToTheControllerAndHoldsTheStream) {
  ASSERT_TRUE(P().Initialize(&m_stream, nullptr, 3, true).IsOk());
  EXPECT_EQ(m_factory.stream, static_cast<IZemStream*>(&m_stream));
  EXPECT_EQ(m_factory.audioTrackIndex, 3);
  EXPECT_TRUE(m_factory.loop);
  // One lock is the test's own and the other is held for the player.
  EXPECT_EQ(m_stream.locks, 2);
  VideoPlayer::VideoInfo info;
  EXPECT_STREQ(P().GetVideoInfo(&info).message, "video information is not yet parsed");
  m_factory.parser->video.width = 640;
  m_factory.parser->video.height = 360;
  m_factory.parser->video.hasAlpha = true;
  m_factory.parser->metadataReady = true;
  // No frame has run since the metadata became ready, so the query does not depend on a tick.
  EXPECT_TRUE(P().GetVideoInfo(&info).IsOk());
  // The flag is reported as the integer 1 beside the sizes.
  EXPECT_EQ(info, (VideoPlayer::VideoInfo{{"hasAlpha", 1}, {"height", 360}, {"width", 640}}));
}

// The tracks come with the same errors as the video information; a record
// the parser could not make is left out.
TEST_F(VideoPlayerTest, TracksAreListedOnceTheMetadataIsParsed) {
  VideoPlayer::TrackList tracks;
  EXPECT_STREQ(P().GetTracks(&tracks).message, "video not initialized");
  ASSERT_TRUE(P().Initialize(&m_stream, nullptr, 0, false).IsOk());
  EXPECT_STREQ(P().GetTracks(&tracks).message, "video information is not yet parsed");
  EXPECT_TRUE(tracks.empty());
  TrackMetadata video{}, audio{};
  // The null entry stands for a record that could not be made; the list closes up around it and
  // keeps the order.
  m_factory.parser->tracks = {&video, nullptr, &audio};
  m_factory.parser->metadataReady = true;
  EXPECT_TRUE(P().GetTracks(&tracks).IsOk());
  EXPECT_EQ(tracks, (VideoPlayer::TrackList{&video, &audio}));
}

TEST_F(VideoPlayerTest, ASecondInitializeDestroysTheOldControllerInPlace) {
  Initialize();
  Initialize();
  // No tick is needed to see the old parser destroyed, unlike when the player itself goes away.
  EXPECT_THAT(m_log.Calls(), ElementsAre("parser CloseQueues", "parser destroyed"));
  // Still two and not three: the first controller's hold on the stream ended before the check.
  EXPECT_EQ(m_stream.locks, 2);
}

TEST_F(VideoPlayerTest, TheFirstFrameReportsEvenParsingAndEachFrameAtMostOneChange) {
  SetHook(P().m_onStateChange, m_onState);
  m_onState.action = [&](const int32_t*, int32_t) {
    m_calls.back() += " " + std::to_string(P().GetState());
  };
  Initialize();
  Tick();
  Tick();
  EXPECT_THAT(m_calls, ElementsAre("on_state_change 1"));
  ReadyMetadata();  // PARSING_METADATA -> INITIAL_BUFFERING
  for (int i = 0; i < 5; ++i) Video().Push(i * 40 * kMs);
  m_factory.parser->videoPackets->SetFinished();
  Tick();  // INITIAL_BUFFERING -> PLAYING
  EXPECT_THAT(m_calls, ElementsAre("on_state_change 1", "on_state_change 2", "on_state_change 3"));
}

TEST_F(VideoPlayerTest, AnErrorIsReportedOnceAndStopsStateReportsAndTextures) {
  SetHook(P().m_onStateChange, m_onState);
  SetHook(P().m_onError, m_onError);
  StartPlaying();
  // Playing without a texture, the player would write the current picture into this one in the
  // next frame; the error must prevent that.
  FakeTexture* texture = NewTexture();
  P().SetTexture(texture);
  m_factory.parser->error = ParserError::kCorrupt;
  Video().error = VideoDecoderError::kUnsupportedCodec;
  Tick();
  Tick();
  // StartPlaying runs two frames, each with one state report. The error frame adds only on_error,
  // and the frame after it adds nothing.
  EXPECT_THAT(m_calls, ElementsAre("on_state_change", "on_state_change", "on_error"));
  EXPECT_TRUE(texture->writes.empty());
  // With both errors set, the parser's decides the message, though both are kept.
  EXPECT_STREQ(ErrorMessage(P().GetLastError()), "video stream is corrupt");
  // A new controller does not clear the latch.
  Initialize();
  Tick();
  EXPECT_EQ(P().GetLastError().parserError, ParserError::kCorrupt);
  EXPECT_EQ(P().GetLastError().videoDecoderError, VideoDecoderError::kUnsupportedCodec);
}

TEST_F(VideoPlayerTest, EachPictureIsWrittenOnceAtTheFrameItFallsDue) {
  FakeTexture* texture = NewTexture();
  P().SetTexture(texture);
  StartPlaying();
  ASSERT_EQ(texture->writes.size(), 1u);
  // The pitch is 2 pixels of 4 bytes, so 8.
  EXPECT_EQ(texture->writes[0], (std::vector<uint32_t>{0, 0, 2, 2, 8}));
  EXPECT_EQ(texture->written, std::vector<uint8_t>(16, 1));
  EXPECT_THAT(texture->color, ElementsAre(0.0f, 0.0f, 0.0f, 1.0f));
  // The clock has not moved, so the same picture must not be written again.
  Tick();
  // Engine frames 10 ms apart: the picture at 40 ms falls due half a frame
  // ahead, at 35 ms.
  for (int i = 0; i < 3; ++i) {
    vesk_host::AdvanceClock(10 * kMs);
    Tick();
  }
  // 30 + 4 = 34 ms is still too early; the next millisecond reaches 35.
  vesk_host::AdvanceClock(4 * kMs);
  Tick();
  EXPECT_EQ(texture->writes.size(), 1u);
  vesk_host::AdvanceClock(1 * kMs);
  Tick();
  ASSERT_EQ(texture->writes.size(), 2u);
  EXPECT_EQ(texture->written, std::vector<uint8_t>(16, 2));
  EXPECT_FLOAT_EQ(texture->color[0], 0.1f);
  // Setting the same texture again, or a notification, writes it again.
  P().SetTexture(texture);
  Tick();
  EXPECT_EQ(texture->writes.size(), 3u);
  EXPECT_TRUE(P().Notify(0));
  Tick();
  EXPECT_EQ(texture->writes.size(), 4u);
  // Four writes and four questions: frames with nothing to write do not ask whether the texture is
  // ready.
  EXPECT_EQ(texture->readyQuestions, 4);
}

TEST_F(VideoPlayerTest, WithoutATextureTheScriptIsAskedEveryFrame) {
  SetHook(P().m_onCreateTextures, m_onCreate);
  StartPlaying();
  Tick();
  // One request comes from the frame that starts playback and one from the extra Tick, though the
  // picture is the same in both.
  EXPECT_THAT(m_calls, ElementsAre("on_create_textures 2 2", "on_create_textures 2 2"));
}

TEST_F(VideoPlayerTest, ATextureOfTheWrongSizeIsNotWrittenAndAskedForOncePerPicture) {
  SetHook(P().m_onCreateTextures, m_onCreate);
  FakeTexture* texture = NewTexture(4, 2);
  P().SetTexture(texture);
  StartPlaying();
  // Same picture, so no new request. Moving on 40 ms brings the second picture and with it the
  // second request.
  Tick();
  vesk_host::AdvanceClock(40 * kMs);
  Tick();
  EXPECT_THAT(m_calls, ElementsAre("on_create_textures 2 2", "on_create_textures 2 2"));
  EXPECT_TRUE(texture->writes.empty());
}

TEST_F(VideoPlayerTest, ATextureThatIsNotReadyButFitsIsStillWritten) {
  SetHook(P().m_onCreateTextures, m_onCreate);
  FakeTexture* texture = NewTexture();
  texture->ready = false;
  P().SetTexture(texture);
  StartPlaying();
  // Not being ready makes the player ask for new textures, but the old one fits and nothing
  // replaced it, so it gets the picture.
  EXPECT_THAT(m_calls, ElementsAre("on_create_textures 2 2"));
  EXPECT_EQ(texture->writes.size(), 1u);
  EXPECT_EQ(texture->readyQuestions, 1);
}

TEST_F(VideoPlayerTest, ATextureAssignedByTheCallbackIsWrittenInTheSameFrame) {
  FakeTexture* wrong = NewTexture(8, 8);
  FakeTexture* right = NewTexture();
  // The player must look up its texture again after the callback; the one it held before is the
  // wrong size.
  m_onCreate.action = [&](const int32_t*, int32_t) { P().SetTexture(right); };
  SetHook(P().m_onCreateTextures, m_onCreate);
  P().SetTexture(wrong);
  StartPlaying();
  EXPECT_EQ(right->writes.size(), 1u);
  EXPECT_EQ(P().GetTexture(), right);
}

// Without any texture the first picture is still written in the frame it
// falls due, into the texture the callback makes.
TEST_F(VideoPlayerTest, ATextureAssignedByTheCallbackWhenThereWasNoneIsWrittenInTheSameFrame) {
  FakeTexture* made = NewTexture();
  m_onCreate.action = [&](const int32_t*, int32_t) { P().SetTexture(made); };
  SetHook(P().m_onCreateTextures, m_onCreate);
  StartPlaying();
  EXPECT_THAT(m_calls, ElementsAre("on_create_textures 2 2"));
  ASSERT_EQ(made->writes.size(), 1u);
  EXPECT_EQ(made->written, std::vector<uint8_t>(16, 1));
  EXPECT_THAT(made->color, ElementsAre(0.0f, 0.0f, 0.0f, 1.0f));
  // Once the picture is written, a further frame neither asks nor writes, unlike a player left
  // without a texture.
  Tick();
  EXPECT_EQ(made->writes.size(), 1u);
  EXPECT_EQ(m_calls.size(), 1u);
}

// The decoder's threads may flush the queue at any time (a seek's marker);
// here the callback does it, after the front picture was looked at.
TEST_F(VideoPlayerTest, APictureFlushedBeforeItsWriteIsNotWritten) {
  FakeTexture* wrong = NewTexture(8, 8);
  FakeTexture* right = NewTexture();
  m_onCreate.action = [&](const int32_t*, int32_t) {
    // Empties the queue between the size check and the write, so the player must check the front
    // picture again after the callback instead of using a pointer from before it.
    Video().output.queue.Flush();
    P().SetTexture(right);
  };
  SetHook(P().m_onCreateTextures, m_onCreate);
  P().SetTexture(wrong);
  StartPlaying();
  EXPECT_TRUE(right->writes.empty());
  // All five pictures went back through the flush, and none was left for the player to return.
  EXPECT_EQ(Video().output.returned, 5);
}

TEST_F(VideoPlayerTest, NothingIsWrittenWhilePaused) {
  FakeTexture* texture = NewTexture();
  P().SetTexture(texture);
  StartPlaying();
  P().Pause();
  // Enough time for the pictures at 40 and 80 ms to fall due if the pause did not hold the media
  // clock.
  vesk_host::AdvanceClock(100 * kMs);
  Tick();
  EXPECT_EQ(texture->writes.size(), 1u);
  EXPECT_EQ(P().GetMediaTime(), 0);
  P().Resume();
  Tick();
  EXPECT_EQ(texture->writes.size(), 1u);  // the clock ran 0 ns since the resume
}

TEST_F(VideoPlayerTest, ClearTexturesWritesBlackAndZeroColourButNotOnAnEmptyTexture) {
  FakeTexture* texture = NewTexture(3, 2);
  P().SetTexture(texture);
  P().ClearTextures();
  ASSERT_EQ(texture->writes.size(), 1u);
  // The size comes from the texture, as there is no video here: 3 pixels of 4 bytes give pitch 12,
  // and two rows give 24 bytes.
  EXPECT_EQ(texture->writes[0], (std::vector<uint32_t>{0, 0, 3, 2, 12}));
  EXPECT_EQ(texture->written, std::vector<uint8_t>(24, 0));
  EXPECT_THAT(texture->color, ElementsAre(0.0f, 0.0f, 0.0f, 0.0f));
  // The black pixels live in a temporary tracked block, which must be freed by the time the call
  // returns.
  EXPECT_EQ(vesk_host::TrackedByTag().count("VideoPlayer::ClearTextures"), 0u);
  FakeTexture* empty = NewTexture(0, 4);
  P().SetTexture(empty);
  P().ClearTextures();
  EXPECT_TRUE(empty->writes.empty());
}

TEST_F(VideoPlayerTest, ADestroyedTextureReadsAsNone) {
  FakeTexture* texture = NewTexture();
  P().SetTexture(texture);
  // Emptied first, so that TearDown does not unlock a texture that is already destroyed.
  m_textures.clear();
  static_cast<RootRefLockWR<FakeTexture>*>(texture)->Unlock();
  EXPECT_EQ(P().GetTexture(), nullptr);
}

TEST_F(VideoPlayerTest, DestructionHandsTheControllerAndStreamToTheDeleter) {
  Initialize();
  m_player->Unlock();
  m_player = nullptr;
  EXPECT_EQ(VideoPlayerDeleter::GetPendingCount(), 1u);
  // The player stops listening as soon as it is dropped, without waiting for its controller to be
  // destroyed.
  EXPECT_EQ(vesk_host::EventListenerCount(), 1u);  // only the deleter
  CollectDestroyed();
  EXPECT_EQ(m_stream.locks, 1);
  EXPECT_THAT(m_log.Calls(), ElementsAre("parser CloseQueues", "parser destroyed"));
}

TEST_F(VideoPlayerTest, ACallbackThatDropsThePlayerEndsTheFrameSafely) {
  m_onState.action = [&](const int32_t*, int32_t) {
    // Drops the last reference while the player is still inside its own frame, so the player must
    // not touch its members after the callback unless something keeps it alive.
    m_player->Unlock();
    m_player = nullptr;
  };
  SetHook(P().m_onStateChange, m_onState);
  Initialize();
  Tick();
  EXPECT_EQ(m_player, nullptr);
  // A player still registered as a listener would be called here after its destruction.
  Tick();
  EXPECT_THAT(m_calls, ElementsAre("on_state_change"));
}

}  // namespace

#include "playback/VideoPlayer.h"

#include <algorithm>
#include <utility>

#include "ZEMMemory.h"
#include "media/MediaTime.h"
#include "media/SubtitleCueStore.h"
#include "playback/PlaybackAllocationSites.h"
#include "playback/VideoPlayerDeleter.h"

namespace {

// A counted reference to the texture for the calls of one step; the texture
// may be dropped by a script callback between steps.
class TextureUse {
 public:
  explicit TextureUse(IPavTextureRes* texture) : m_texture(texture) {
    if (m_texture != nullptr) m_texture->Lock();
  }
  ~TextureUse() {
    if (m_texture != nullptr) m_texture->Unlock();
  }
  TextureUse(const TextureUse&) = delete;
  TextureUse& operator=(const TextureUse&) = delete;

  IPavTextureRes* operator->() const { return m_texture; }
  explicit operator bool() const { return m_texture != nullptr; }

 private:
  IPavTextureRes* m_texture;
};

// What the texture step needs of the front picture, read under the queue's lock.
struct FrontPicture {
  const VideoFrame* frame = nullptr;
  int64_t timestamp = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

FrameQueue<VideoFrame, PictureLimit>* PictureQueue(VideoController* controller) {
  if (controller == nullptr || controller->GetState() < PLAYING) return nullptr;
  IVideoDecoder* decoder = controller->GetVideoDecoder();
  return decoder != nullptr ? decoder->GetFrameQueue() : nullptr;
}

FrontPicture ReadFront(FrameQueue<VideoFrame, PictureLimit>* queue) {
  FrontPicture front;
  queue->WithFront([&](VideoFrame* frame) {
    if (frame == nullptr) return;
    front.frame = frame;
    front.timestamp = frame->timestamp;
    front.width = frame->width;
    front.height = frame->height;
  });
  return front;
}

}  // namespace

VideoPlayer::VideoPlayer(IMediaFactory& factory) : m_factory(&factory) {
  VeOS->RegisterEventListener(this, 0);
}

VideoPlayer::~VideoPlayer() {
  VeOS->UnregisterEventListener(this, 0);
  VideoPlayerDeleter::ScheduleDestruction(std::move(m_controller), m_stream.Get(),
                                          m_audioSink.Get());
  // The members go in reverse order: the callbacks ("on_create_textures"
  // first), the texture reference, the sink, then the stream.
}

bool VideoPlayer::Notify(intptr_t) {
  m_lastFrameTime = -1;
  return true;
}

CallError VideoPlayer::Initialize(IVeskStream* stream, IAudioSinkExposed* sink,
                                  uint32_t audioTrackIndex, bool looped) {
  if (stream == nullptr) return CallError::Failure(ErrorKind_Value, "need a valid stream");
  IAudioSink* audio = sink != nullptr ? static_cast<IAudioSink*>(sink) : nullptr;
  ZemTrackedPtr<VideoController> controller(ZemNewTracked<VideoController>(
      playback_sites::kControllerTag, playback_sites::kPlayerFile, playback_sites::kControllerSite,
      audio, static_cast<IZemStream*>(stream), static_cast<int32_t>(audioTrackIndex), looped,
      *m_factory));
  if (controller == nullptr) {
    return CallError::Failure(ErrorKind_Memory, "could not create the video controller");
  }
  ZemTrackedPtr<VideoController> previous = std::move(m_controller);
  m_controller = std::move(controller);
  previous.reset();  // joins its threads here
  m_stream.Reset(stream);
  m_audioSink.Reset(sink);
  m_audioChoice.Reset(static_cast<int32_t>(audioTrackIndex));
  m_lastFrameTime = -1;  // the new stream's first picture may share the last one's timestamp
  m_pictureTime = -1;
  m_passes.ForgetPosition();
  ApplyLoopStart();
  return CallError::Ok();
}

// The callbacks may drop the script's last reference to the player: a
// reference of its own keeps it alive until the frame's work is done.
void VideoPlayer::OnFrame(uint32_t, uint64_t, float, void*, uint32_t) {
  if (m_controller == nullptr) return;
  Lock();
  m_controller->Update();
  ApplyPendingAudioStream();
  m_newPicture = m_steppedPicture;  // reported in the frame after the step
  m_steppedPicture = false;
  // The callbacks' order within a frame: state, picture, loop pass, seek
  // done, subtitles.
  if (!LatchErrors()) {
    ReportStateChange();
    if (m_controller != nullptr) UpdateTexture();
    ReportPicture();
    ReportLoop();
    if (m_controller != nullptr) ReportSeekDone();
    if (m_controller != nullptr) ReportSubtitles();
  }
  Unlock();
}

bool VideoPlayer::LatchErrors() {
  ErrorRecord errors = m_controller->GetErrors();
  errors.message = nullptr;
  if (errors.IsOk()) return false;
  if (m_lastError.IsOk()) {
    m_lastError = errors;
    VeskCallScriptCallback(m_onError, Self());
  }
  return true;
}

// The callback runs first, so that the script reads the new state.
void VideoPlayer::ReportStateChange() {
  int32_t state = m_controller->GetState();
  if (state == m_lastState) return;
  VeskCallScriptCallback(m_onStateChange, Self());
  m_lastState = state;
}

// Last of the frame's callbacks: the script reads the seek's first picture.
void VideoPlayer::ReportSeekDone() {
  if (m_controller->TakeFinishedSeek()) VeskCallScriptCallback(m_onSeekDone, Self());
}

// Writes the front picture of the decoder's queue (the one that is due) once,
// asking the script for a texture of its size when there is none or the one
// given does not fit; a texture the callback sets is written in the same frame.
// Without a texture the script is asked in every frame, so nothing marks the
// picture written then. The picture is written under the queue's lock, so a
// flush by the decoder's threads cannot take it away meanwhile.
void VideoPlayer::UpdateTexture() {
  FrameQueue<VideoFrame, PictureLimit>* queue = PictureQueue(m_controller.get());
  if (queue == nullptr) return;
  FrontPicture front = ReadFront(queue);
  if (front.frame == nullptr) return;
  bool missing = m_bgraTexture.Get() == nullptr;
  if (!missing && front.timestamp == m_lastFrameTime) return;
  bool replace = missing;
  if (!missing) {
    TextureUse texture(m_bgraTexture.Get());
    replace = !texture->TextureIsReady() || texture->TextureWidth() != front.width ||
              texture->TextureHeight() != front.height;
  }
  if (replace) AskForTexture(front.width, front.height);
  // The callback may have changed anything: the texture, the controller.
  queue = PictureQueue(m_controller.get());
  TextureUse texture(m_bgraTexture.Get());
  if (missing && !texture) return;
  if (queue != nullptr && texture && texture->TextureWidth() == front.width &&
      texture->TextureHeight() == front.height) {
    queue->WithFront([&](VideoFrame* frame) {
      if (frame != front.frame || frame->timestamp != front.timestamp) return;
      texture->WriteTextureRect(0, 0, frame->width, frame->height, frame->pixels, frame->width * 4);
      texture->SetTextureAverageColor(frame->averageColor[0], frame->averageColor[1],
                                      frame->averageColor[2], frame->averageColor[3]);
      NotePictureWritten(frame->timestamp);
    });
  }
  m_lastFrameTime = front.timestamp;
}

// A picture counts as new unless it is the one already there: written again
// after Notify, a texture change or while paused, it is no new picture.
void VideoPlayer::NotePictureWritten(int64_t timestamp) {
  const uint32_t seek = m_controller->GetSeekNumber();
  if (timestamp == m_pictureTime && seek == m_pictureSeek) return;
  ++m_shown;
  m_pictureTime = timestamp;
  m_pictureSeek = seek;
  m_newPicture = true;
}

// Unset, the callback costs no call into the script runtime.
void VideoPlayer::ReportPicture() {
  if (m_newPicture && m_onPicture.IsValid()) VeskCallScriptCallback(m_onPicture, Self());
}

void VideoPlayer::ReportLoop() {
  if (m_controller == nullptr || !m_controller->IsLooped()) return;
  const int64_t time = PresentedTime();
  if (time < 0) return;
  IVideoContainerParser* parser = m_controller->GetParser();
  if (parser == nullptr) return;
  if (m_passes.ObservePass(parser->GetLoopPassAt(time), m_controller->GetSeekNumber())) {
    VeskCallScriptCallback(m_onLoop, Self());
  }
}

int64_t VideoPlayer::PresentedTime() const {
  if (m_controller->GetState() < PLAYING) return -1;
  if (m_controller->GetVideoDecoder() == nullptr) return m_controller->GetMediaTime();
  FrameQueue<VideoFrame, PictureLimit>* queue = PictureQueue(m_controller.get());
  if (queue == nullptr) return -1;
  FrontPicture front = ReadFront(queue);
  return front.frame != nullptr ? front.timestamp : -1;
}

CallError VideoPlayer::SetLoopStart(uint64_t start) {
  const int64_t time = ClampToMediaTime(start);
  IVideoContainerParser* parser = m_controller != nullptr ? m_controller->GetParser() : nullptr;
  if (parser != nullptr && parser->IsMetadataReady()) {
    const int64_t duration = parser->GetDuration();
    if (duration > 0 && time >= duration) {
      return CallError::Failure(ErrorKind_Value, "loop_start must lie before the duration");
    }
  }
  m_loopStart = time;
  ApplyLoopStart();
  return CallError::Ok();
}

void VideoPlayer::ApplyLoopStart() {
  IVideoContainerParser* parser = m_controller != nullptr ? m_controller->GetParser() : nullptr;
  if (parser != nullptr && m_controller->IsLooped()) parser->SetLoopStart(m_loopStart);
}

namespace {

bool SameCues(const VideoPlayer::CueList& a, const VideoPlayer::CueList& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(), [](const SubtitleCue& x, const SubtitleCue& y) {
        return x.IsSameBlock(y) && x.VisibleEnd() == y.VisibleEnd() && x.text == y.text;
      });
}

}  // namespace

// Until the reader holds the cues at a seek's target (the store's generation
// is that seek's), the cues shown before stay.
void VideoPlayer::ReportSubtitles() {
  IVideoContainerParser* parser = m_controller->GetParser();
  SubtitleCueStore* store = parser != nullptr ? parser->GetSubtitleCues() : nullptr;
  CueList cues;
  if (store != nullptr && parser->IsMetadataReady()) {
    if (store->GetGeneration() != m_controller->GetSeekNumber()) return;
    cues = store->Collect(ShownSubtitleTrack(), m_controller->GetMediaTime());
  }
  if (SameCues(cues, m_subtitles)) return;
  m_subtitles = std::move(cues);
  VeskCallScriptCallback(m_onSubtitle, Self());
}

uint32_t VideoPlayer::CountSubtitleTracks() const {
  IVideoContainerParser* parser = m_controller != nullptr ? m_controller->GetParser() : nullptr;
  if (parser == nullptr || !parser->IsMetadataReady()) return 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < parser->GetTrackCount(); ++i) {
    const TrackMetadata* track = parser->GetTrackMetadata(i);
    if (track != nullptr && track->type == TrackType::Subtitle) ++count;
  }
  return count;
}

int32_t VideoPlayer::ShownSubtitleTrack() const {
  const uint32_t count = CountSubtitleTracks();
  if (m_subtitleStream < 0 || count == 0) return -1;
  return static_cast<uint32_t>(m_subtitleStream) < count ? m_subtitleStream : 0;
}

int32_t VideoPlayer::GetSubtitleStream() const {
  IVideoContainerParser* parser = m_controller != nullptr ? m_controller->GetParser() : nullptr;
  if (parser == nullptr || !parser->IsMetadataReady()) return m_subtitleStream;
  return ShownSubtitleTrack();
}

CallError VideoPlayer::SetSubtitleStream(int32_t index) {
  IVideoContainerParser* parser = m_controller != nullptr ? m_controller->GetParser() : nullptr;
  const bool known = parser != nullptr && parser->IsMetadataReady();
  if (index < -1 ||
      (known && index >= 0 && static_cast<uint32_t>(index) >= CountSubtitleTracks())) {
    return CallError::Failure(ErrorKind_Index, "no such subtitle track");
  }
  m_subtitleStream = index;
  return CallError::Ok();
}

void VideoPlayer::AskForTexture(uint32_t width, uint32_t height) {
  VeskCallScriptCallback(m_onCreateTextures, Self(), static_cast<int32_t>(width),
                         static_cast<int32_t>(height));
}

std::optional<int64_t> VideoPlayer::GetPictureTime() const {
  if (m_pictureTime < 0) return std::nullopt;
  return m_pictureTime;
}

VideoPlayer::Statistics VideoPlayer::GetStatistics() const {
  const VideoController* c = m_controller.get();
  return {{"shown", m_shown},
          {"superseded", c != nullptr ? c->GetSupersededCount() : 0},
          {"late", c != nullptr ? c->GetLateDropCount() : 0},
          {"bufferings", c != nullptr ? c->GetBufferingCount() : 0}};
}

State VideoPlayer::GetState() const {
  return m_controller != nullptr ? m_controller->GetState() : UNINITIALIZED;
}

bool VideoPlayer::IsPaused() const { return m_controller != nullptr && m_controller->IsPaused(); }

void VideoPlayer::Pause() {
  if (m_controller != nullptr) m_controller->Pause();
}

void VideoPlayer::Resume() {
  if (m_controller != nullptr) m_controller->Resume();
}

void VideoPlayer::Seek(uint64_t time) {
  if (m_controller != nullptr) m_controller->Seek(ClampToMediaTime(time));
}

ErrorRecord VideoPlayer::PlayFrom(uint64_t time, bool exact) {
  if (!m_lastError.IsOk()) return m_lastError;
  if (m_controller != nullptr && !m_controller->GetErrors().IsOk()) {
    ErrorRecord errors = m_controller->GetErrors();
    errors.message = nullptr;
    return errors;
  }
  IVideoContainerParser* parser = nullptr;
  ErrorRecord record = ParsedMetadata(&parser);
  if (parser == nullptr) return record;
  m_controller->PlayFrom(ClampToMediaTime(time), exact);
  m_lastFrameTime = -1;  // a replay's first picture may be the one shown last
  ResetLoopCount();      // passes count afresh from a play_from
  return record;
}

bool VideoPlayer::Step() {
  // Without a texture there is nowhere to show the picture: nothing moves.
  if (m_controller == nullptr || !m_lastError.IsOk() || m_bgraTexture.Get() == nullptr)
    return false;
  if (!m_controller->Step()) return false;
  m_newPicture = false;
  UpdateTexture();
  const bool written = m_newPicture;
  m_newPicture = false;
  m_steppedPicture = m_steppedPicture || written;
  return written;
}

int64_t VideoPlayer::GetMediaTime() const {
  return m_controller != nullptr ? m_controller->GetMediaTime() : 0;
}

int64_t VideoPlayer::GetDuration() const {
  IVideoContainerParser* parser = m_controller != nullptr ? m_controller->GetParser() : nullptr;
  return parser != nullptr ? parser->GetDuration() : 0;
}

int64_t VideoPlayer::GetDownloadedMediaTime() const {
  IVideoContainerParser* parser = m_controller != nullptr ? m_controller->GetParser() : nullptr;
  return parser != nullptr ? parser->GetDownloadedMediaTime() : 0;
}

bool VideoPlayer::WaitUntilReady(int64_t timeoutNs) {
  return m_controller != nullptr && m_controller->WaitUntilReady(timeoutNs);
}

ErrorRecord VideoPlayer::GetVideoInfo(VideoInfo* out) {
  IVideoContainerParser* parser = nullptr;
  ErrorRecord record = ParsedMetadata(&parser);
  if (parser != nullptr) {
    const VideoMetadata* video = parser->GetVideoMetadata();
    (*out)["width"] = static_cast<int32_t>(video->width);
    (*out)["height"] = static_cast<int32_t>(video->height);
    (*out)["hasAlpha"] = video->hasAlpha ? 1 : 0;
  }
  return record;
}

ErrorRecord VideoPlayer::GetTracks(TrackList* out) {
  IVideoContainerParser* parser = nullptr;
  ErrorRecord record = ParsedMetadata(&parser);
  if (parser == nullptr) return record;
  for (uint32_t i = 0; i < parser->GetTrackCount(); ++i) {
    if (const TrackMetadata* track = parser->GetTrackMetadata(i)) out->push_back(track);
  }
  return record;
}

IVideoContainerParser* VideoPlayer::MetadataParser() {
  IVideoContainerParser* parser = nullptr;
  ParsedMetadata(&parser);
  return parser;
}

int32_t VideoPlayer::GetAudioStream() { return m_audioChoice.Get(MetadataParser()); }

CallError VideoPlayer::SetAudioStream(int32_t n) {
  int32_t switchTo = -1;
  CallError result = m_audioChoice.Choose(n, MetadataParser(), &switchTo);
  if (switchTo >= 0 && m_controller != nullptr) m_controller->SwitchAudioTrack(switchTo);
  return result;
}

void VideoPlayer::ApplyPendingAudioStream() {
  const int32_t switchTo = m_audioChoice.TakePending(MetadataParser());
  if (switchTo >= 0 && m_controller != nullptr) m_controller->SwitchAudioTrack(switchTo);
}

ErrorRecord VideoPlayer::ParsedMetadata(IVideoContainerParser** parser) {
  ErrorRecord record;
  IVideoContainerParser* p = m_controller != nullptr ? m_controller->GetParser() : nullptr;
  if (m_controller == nullptr) {
    record.message = "video not initialized";
  } else if (p == nullptr || !p->IsMetadataReady()) {
    record.message = "video information is not yet parsed";
  } else {
    *parser = p;
  }
  return record;
}

void VideoPlayer::SetTexture(IPavTextureRes* texture) {
  m_bgraTexture.Set(texture);
  m_lastFrameTime = -1;
}

void VideoPlayer::ClearTextures() {
  TextureUse texture(m_bgraTexture.Get());
  if (!texture) return;
  uint32_t width = texture->TextureWidth();
  uint32_t height = texture->TextureHeight();
  if (width == 0 || height == 0) return;
  uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
  if (bytes > UINT32_MAX) return;
  TrackedBuffer black(static_cast<uint32_t>(bytes), playback_sites::kClearTexturesTag);
  if (black.data == nullptr) return;
  std::fill(black.data, black.data + black.size, uint8_t{0});
  texture->WriteTextureRect(0, 0, width, height, black.data, width * 4);
  texture->SetTextureAverageColor(0.0f, 0.0f, 0.0f, 0.0f);
}

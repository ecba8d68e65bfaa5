#include "playback/VideoController.h"

#include "vesk.h"

namespace {

ZemStaticStatisticsEntry g_initialBufferingStat("VideoPlayer/initialBuffering", false,
                                                ZemStatisticsType_Sum,
                                                "total initial buffering time in MS");
ZemStaticStatisticsEntry g_bufferingStat("VideoPlayer/buffering", false, ZemStatisticsType_Sum,
                                         "total during-playback buffering time in MS");
ZemStaticStatisticsEntry g_destructorTimeStat("VideoPlayer/destructorTime", false,
                                              ZemStatisticsType_Time,
                                              "time to destroy a controller");

const ZEM::LogChannel kLogChannel = {"_videoplayer", "Main"};

constexpr uint32_t kLowPcmFrames = 10;
constexpr int64_t kSkipTolerance = 50000000;             // 50 ms
constexpr uint64_t kFollowUpPause = 2000000000;          // 2 s
constexpr uint64_t kNsPerMs = 1000000;

void AddMilliseconds(ZemStaticStatisticsEntry& entry, const Stopwatch& stopwatch) {
  entry.Add(static_cast<int32_t>(stopwatch.GetElapsedNs() / kNsPerMs));
}

void Log(const char* text) { ZEM::LogFuncChannel(kLogChannel, 0, 0, "%s", text); }


// A decoder that reports an error as soon as it is made (a codec it does not
// take, set-up data it rejects) runs no thread: its output queue would never
// fill nor finish, and buffering would wait for it for good. It is destroyed
// here and its error kept for GetErrors.
template <class Decoder, class Error>
ZemTrackedPtr<Decoder> UsableOrNull(ZemTrackedPtr<Decoder> decoder, Error* setupError) {
  if (decoder == nullptr || decoder->GetError() == Error::kNone) return decoder;
  *setupError = decoder->GetError();
  return nullptr;
}

}  // namespace

VideoController::VideoController(IAudioSink* sink, IZemStream* stream, int32_t audioTrackIndex,
                                 bool looped, IMediaFactory& factory)
    : m_lease(sink, this), m_factory(&factory), m_looped(looped) {
  PauseClock();
  if (sink != nullptr) m_lease.Settle(false, ClockPauseLevels());
  int32_t flags = ParserFlags_Video | (sink != nullptr ? ParserFlags_Audio : 0);
  m_parser = m_factory->CreateParser(stream, flags, audioTrackIndex, looped);
  if (m_parser != nullptr) m_parser->SetProgressSignal(&m_progress);
  m_state = PARSING_METADATA;
}

VideoController::~VideoController() {
  tmTaskletZone zone(2, g_destructorTimeStat.GetName());
  ZemStatisticsStopwatch timing(g_destructorTimeStat);
  // Wake every thread that may wait on a queue before any of them is joined.
  if (m_audioDecoder != nullptr) m_audioDecoder->GetFrameQueue()->SetFinished();
  if (m_videoDecoder != nullptr) m_videoDecoder->GetFrameQueue()->SetFinished();
  m_lease.StopAndRelease();
  if (m_parser != nullptr) m_parser->CloseQueues();
  // In this order, each joining its threads; the decoders read the parser's queues.
  m_audioDecoder.reset();
  m_videoDecoder.reset();
  m_parser.reset();
}

// ---------------------------------------------------------------------------
// State machine. Each step returns true when the same call continues with the
// new state's step.

void VideoController::Update() {
  m_presenter.OnEngineFrame(ZemGetTimestamp());
  if (m_state >= INITIAL_BUFFERING && m_state < DONE) {
    FinishUndecodedAudioPackets();
    FinishUndecodedVideoPackets();
  }
  switch (m_state) {
    case UNINITIALIZED:
    case DONE:
      return;
    case PARSING_METADATA:
      UpdateParsingMetadata();
      return;
    case INITIAL_BUFFERING:
      if (UpdateInitialBuffering()) UpdatePlaying();
      return;
    case PLAYING:
      UpdatePlaying();
      return;
    case BUFFERING:
      if (UpdateBuffering() && UpdateFinishingBuffering()) UpdatePlaying();
      return;
    case FINISHING_BUFFERING:
      if (UpdateFinishingBuffering()) UpdatePlaying();
      return;
  }
}

void VideoController::UpdateParsingMetadata() {
  if (m_parser == nullptr || m_parser->GetError() != ParserError::kNone) {
    m_lease.Forget();  // nothing will play: another player may have it
    EndPlayback();
    return;
  }
  if (!m_parser->IsMetadataReady()) return;
  if (!IsSinkSettled()) return;  // a dropped player has yet to let go of the sink
  CreateDecoders();
  m_state = INITIAL_BUFFERING;
  m_bufferingStopwatch.Start();
  if (UpdateInitialBuffering()) UpdatePlaying();
}

void VideoController::CreateDecoders() {
  if (auto* packets = m_parser->GetVideoPacketQueue()) {
    const VideoMetadata* video = m_parser->GetVideoMetadata();
    m_videoDecoder =
        UsableOrNull(m_factory->CreateVideoDecoder(video, packets), &m_videoSetupError);
    // A track that no decoder takes is an error, not a stream without pictures.
    if (m_videoDecoder == nullptr && video->codec == VideoCodec::None) {
      m_videoSetupError = VideoDecoderError::kUnsupportedCodec;
    }
  }
  // Also when the sink was given up (it plays for another player): the audio
  // is then decoded and dropped at the pace of playback, which keeps the
  // reader's queues bounded as with a sink.
  if (auto* packets = m_parser->GetAudioPacketQueue()) {
    m_audioDecoder = UsableOrNull(
        m_factory->CreateAudioDecoder(m_parser->GetAudioMetadata(), packets), &m_audioSetupError);
  }
  if (m_videoDecoder != nullptr) m_videoDecoder->GetFrameQueue()->SetProgressSignal(&m_progress);
  if (m_audioDecoder != nullptr) m_audioDecoder->GetFrameQueue()->SetProgressSignal(&m_progress);
  // Without decoded audio there is nothing to start the sink on.
  if (m_audioDecoder == nullptr) m_lease.Forget();
  FinishUndecodedAudioPackets();
  FinishUndecodedVideoPackets();
  m_unreadAudioOnly = m_lease.Get() == nullptr && m_parser->GetVideoPacketQueue() == nullptr &&
                      m_parser->GetAudioPacketQueue() == nullptr &&
                      m_parser->GetAudioMetadata()->codec != AudioCodec::None;
}

bool VideoController::IsSinkSettled() {
  if (m_lease.Get() == nullptr || m_lease.Holds()) return true;
  // Without an audio track CreateDecoders gives the sink up anyway.
  if (m_parser->GetAudioPacketQueue() == nullptr) return true;
  return m_lease.Settle(true, ClockPauseLevels()) != SinkLease::Claim::kPending;
}

// Audio packets that no decoder takes would fill their queue (30 s of them)
// and then hold the reader, and with it the video, for good. Without an
// audio decoder that queue is kept finished, so the reader drops them; a
// seek's flush reopens it and the next step finishes it again.
void VideoController::FinishUndecodedAudioPackets() {
  if (m_audioDecoder != nullptr) return;
  auto* packets = m_parser->GetAudioPacketQueue();
  if (packets != nullptr && !packets->IsFinished()) packets->SetFinished();
}

// As for audio: video packets that no decoder takes would pile up without
// bound beside an audio track (or hold the reader once 30 are queued).
void VideoController::FinishUndecodedVideoPackets() {
  if (m_videoDecoder != nullptr) return;
  auto* packets = m_parser->GetVideoPacketQueue();
  if (packets != nullptr && !packets->IsFinished()) packets->SetFinished();
}

// Once the media clock no longer follows the sink, another player may take
// the sink over while this one stays at DONE.
void VideoController::EndPlayback() {
  m_clock.MarkEnd();
  m_state = DONE;
  m_lease.Finish(m_clock.HasAudioPlayedOut());
}

bool VideoController::UpdateInitialBuffering() {
  if (m_videoDecoder != nullptr) m_presenter.DropBeforeTheTarget(*m_videoDecoder->GetFrameQueue());
  if (!IsBufferedEnough()) return false;
  AddMilliseconds(g_initialBufferingStat, m_bufferingStopwatch);
  m_state = PLAYING;
  StartClock();
  ResumeClock();
  return true;
}

void VideoController::UpdatePlaying() {
  if (m_paused) return;
  m_clock.GiveUpFailedSink();
  m_clock.TakeOverFinishedAudio(m_videoDecoder != nullptr);
  if (m_videoDecoder != nullptr && m_audioDecoder != nullptr) {
    int64_t skipUntil = GetMediaTime() - kSkipTolerance;
    m_videoDecoder->SetSkipUntil(skipUntil < 0 ? 0 : skipUntil);
  }
  DropLateVideoFrames();
  DropPcmBehindTheClock();
  if (HasPlaybackEnded()) {
    // The sink may have finished since the take-over above (its feed thread
    // is woken by the device at once): it has played out all the same.
    m_clock.TakeOverFinishedAudio(m_videoDecoder != nullptr);
    EndPlayback();
    Log("VideoController: playback is finished");
  } else if (IsRunningLow()) {
    Log("VideoController: starting buffering because audio/video queues are running low on "
        "frames");
    PauseClock();
    EnterBuffering(BUFFERING);
  }
}

bool VideoController::UpdateBuffering() {
  DropLateVideoFrames();
  if (IsRunningLow()) return false;
  m_state = FINISHING_BUFFERING;
  AddMilliseconds(g_bufferingStat, m_bufferingStopwatch);
  m_bufferingStopwatch.Start();
  Log("VideoController: starting buffering followup pause");
  return true;
}

bool VideoController::UpdateFinishingBuffering() {
  DropLateVideoFrames();
  if (m_bufferingStopwatch.GetElapsedNs() < kFollowUpPause) return false;
  m_state = PLAYING;
  ResumeClock();
  Log("VideoController: resuming playback after buffering");
  return true;
}

void VideoController::EnterBuffering(State state) {
  m_state = state;
  m_bufferingStopwatch.Start();
}

// ---------------------------------------------------------------------------
// User controls.

void VideoController::Pause() {
  if (m_paused) return;
  m_paused = true;
  PauseClock();
}

void VideoController::Resume() {
  if (!m_paused) return;
  m_paused = false;
  ResumeClock();
}

void VideoController::Seek(int64_t time) {
  if (m_state != PLAYING && m_state != BUFFERING && m_state != FINISHING_BUFFERING) return;
  // The buffering states already hold the controller's pause level; taking a
  // second one would leave the clock stopped after the seek's buffering.
  if (m_state == PLAYING) PauseClock();
  m_seekTime = time;
  m_presenter.OnSeek(time);
  // The decoded queues are emptied before the parser is told: once it knows,
  // the decoders may pass the seek's flush marker at any moment, and a flush
  // after that would throw away the first frames of the new position (the
  // sink's start marker among them). What they still hand on from before
  // the marker, they discard themselves when they meet it.
  if (m_audioDecoder != nullptr) m_audioDecoder->GetFrameQueue()->Flush();
  if (m_videoDecoder != nullptr) m_videoDecoder->GetFrameQueue()->Flush();
  m_parser->Seek(time);
  m_seekNumber = m_parser->GetSeekCount();
  EnterBuffering(INITIAL_BUFFERING);
}

// ---------------------------------------------------------------------------
// Clock.

// The sink restarts on the same PCM queue (after a seek it meets the new
// start marker); the stopwatch restarts at the target.
void VideoController::StartClock() {
  if (IAudioSink* sink = m_lease.Get()) {
    // The decoder's format (its codec header) over the track's hint.
    const AudioMetadata* format = m_audioDecoder->GetOutputMetadata();
    if (format == nullptr) format = m_parser->GetAudioMetadata();
    sink->Start(format, m_audioDecoder->GetFrameQueue());
  }
  m_clock.Start(m_seekTime);
}

int64_t VideoController::GetMediaTime() const {
  if (m_state == INITIAL_BUFFERING) return m_seekTime;
  return m_clock.Now();
}

ErrorRecord VideoController::GetErrors() const {
  ErrorRecord record;
  record.parserError = m_parser != nullptr ? m_parser->GetError() : kParserNotCreated;
  record.audioDecoderError =
      m_audioDecoder != nullptr ? m_audioDecoder->GetError() : m_audioSetupError;
  record.videoDecoderError =
      m_videoDecoder != nullptr ? m_videoDecoder->GetError() : m_videoSetupError;
  return record;
}

// ---------------------------------------------------------------------------
// Queue tests.

bool VideoController::IsBufferedEnough() {
  if (!HavePassedTheSeek()) return false;
  if (m_unreadAudioOnly) return true;  // nothing is read, so nothing to wait for
  if (m_audioDecoder != nullptr && !m_audioDecoder->GetFrameQueue()->IsFullOrFinished()) {
    return false;
  }
  if (m_videoDecoder != nullptr && !m_videoDecoder->GetFrameQueue()->IsFullOrFinished()) {
    return false;
  }
  auto* audioPackets = m_parser->GetAudioPacketQueue();
  if (audioPackets != nullptr && audioPackets->IsFullOrFinished()) return true;
  auto* videoPackets = m_parser->GetVideoPacketQueue();
  return videoPackets != nullptr && videoPackets->IsFullOrFinished();
}

// Until both decoders have met the latest seek's flush marker, their queues
// may still hold frames of the old position and its end-of-stream flag (set
// when they had finished their input before the seek). Those are discarded
// meanwhile: a decoder blocked on a queue full of them would never get to
// the marker. Both are asked every time, so neither waits for the other.
bool VideoController::HavePassedTheSeek() {
  bool audio = m_audioDecoder == nullptr || m_audioDecoder->CatchUpWithSeek(m_seekNumber);
  bool video = m_videoDecoder == nullptr || m_videoDecoder->CatchUpWithSeek(m_seekNumber);
  return audio && video;
}

void VideoController::DropLateVideoFrames() {
  if (m_videoDecoder == nullptr) return;
  m_presenter.DropLate(*m_videoDecoder->GetFrameQueue(), GetMediaTime());
}

// Without a sink to play it (one given up: it plays for another player, or
// its output failed), decoded audio is dropped once the clock has reached
// it, as a sink would have played it.
void VideoController::DropPcmBehindTheClock() {
  if (m_lease.Get() != nullptr || m_audioDecoder == nullptr) return;
  auto* queue = m_audioDecoder->GetFrameQueue();
  const int64_t now = GetMediaTime();
  for (;;) {
    OwnedFrame<PcmFrame> dropped;
    queue->WithFront([&](PcmFrame* front) {
      if (front != nullptr && front->timestamp <= now) dropped = queue->TryPopFront(front);
    });
    if (!dropped) return;
  }
}

bool VideoController::IsRunningLow() {
  if (m_videoDecoder != nullptr) {
    auto* pictures = m_videoDecoder->GetFrameQueue();
    if (!pictures->IsFinished() && pictures->Size() == 0) return true;
    if (HaveThePicturesRunOut()) return true;
  }
  if (m_audioDecoder != nullptr) {
    auto* pcm = m_audioDecoder->GetFrameQueue();
    if (!pcm->IsFinished() && pcm->Size() < kLowPcmFrames) return true;
  }
  return false;
}

// With audio the PCM queue tells a stall, and late pictures are skipped to
// keep up with the sound. On m_clock nothing else would stop the clock: the
// last picture stays at the front while the media time runs on, and the
// pictures that arrive later are all overdue. An empty packet queue tells a
// stalled stream from a decoder that is merely behind.
bool VideoController::HaveThePicturesRunOut() {
  if (m_lease.Get() != nullptr && !m_clock.HasAudioPlayedOut()) return false;
  auto* packets = m_parser->GetVideoPacketQueue();
  if (packets == nullptr || packets->IsFinished() || packets->Size() != 0) return false;
  return PicturePresenter::IsTheLastPictureDue(*m_videoDecoder->GetFrameQueue(), GetMediaTime());
}

bool VideoController::HasPlaybackEnded() {
  if (m_unreadAudioOnly) return HasUnreadAudioPlayedOut();
  if (m_videoDecoder == nullptr) return HasAudioEnded();
  auto* pictures = m_videoDecoder->GetFrameQueue();
  if (pictures->Peek(0) != nullptr) return false;
  return pictures->IsFinished() && HasAudioEnded();
}

// Decoded audio without a sink is done once it has all been dropped.
bool VideoController::HasAudioEnded() {
  if (IAudioSink* sink = m_lease.Get()) return sink->IsPlaybackFinished();
  if (m_audioDecoder == nullptr) return true;
  auto* pcm = m_audioDecoder->GetFrameQueue();
  return pcm->IsFinished() && pcm->Size() == 0;
}

// A file without a duration ends at once: how long its audio lasts is known
// only from packets that are not read.
bool VideoController::HasUnreadAudioPlayedOut() {
  return !m_looped && GetMediaTime() >= m_parser->GetDuration();
}

// ---------------------------------------------------------------------------
// Offline waiting (ReadinessProbe::Pipeline).

ReadinessProbe::Readiness VideoController::CheckReadiness() {
  using Readiness = ReadinessProbe::Readiness;
  if (!GetErrors().IsOk() || m_paused) return Readiness::kStuck;
  bool ready = false;
  switch (m_state) {
    case UNINITIALIZED:
    case DONE:
      return Readiness::kStuck;
    case PARSING_METADATA:
      ready = m_parser->IsMetadataReady();
      break;
    case INITIAL_BUFFERING:
      ready = IsBufferedEnough();
      break;
    case BUFFERING:
      ready = !IsRunningLow();
      break;
    case PLAYING:
    case FINISHING_BUFFERING:
      ready = (m_videoDecoder == nullptr ||
               m_presenter.HoldsTheDuePicture(*m_videoDecoder->GetFrameQueue(), GetMediaTime(),
                                              ZemGetTimestamp())) &&
              IsAudioFedAhead();
      break;
  }
  return ready ? Readiness::kReady : Readiness::kWaiting;
}

// The sink's clock moves only while its output holds samples: an output that
// ran dry when the engine time advanced would lose that time.
bool VideoController::IsAudioFedAhead() {
  if (m_audioDecoder == nullptr) return true;
  if (!m_audioDecoder->GetFrameQueue()->IsFullOrFinished()) return false;
  IAudioSink* sink = m_lease.Get();
  return sink == nullptr || m_clock.HasAudioPlayedOut() || sink->IsFedAhead();
}

bool VideoController::CanADecoderProgress() {
  if (!m_parser->IsMetadataReady()) return false;
  auto* videoPackets = m_parser->GetVideoPacketQueue();
  if (m_videoDecoder != nullptr && videoPackets != nullptr && videoPackets->Size() != 0 &&
      !m_videoDecoder->GetFrameQueue()->IsFullOrFinished()) {
    return true;
  }
  auto* audioPackets = m_parser->GetAudioPacketQueue();
  return m_audioDecoder != nullptr && audioPackets != nullptr && audioPackets->Size() != 0 &&
         !m_audioDecoder->GetFrameQueue()->IsFullOrFinished();
}

int64_t VideoController::StreamCallStartNs() {
  return m_parser != nullptr ? m_parser->GetStreamCallStartNs() : 0;
}

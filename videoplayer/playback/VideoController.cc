#include "playback/VideoController.h"

#include <algorithm>

#include "media/MediaTime.h"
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

constexpr int64_t kSkipTolerance = 50000000;     // 50 ms
constexpr uint64_t kFollowUpPause = 2000000000;  // 2 s
constexpr uint64_t kNsPerMs = 1000000;
// An audio switch reads the new track this far ahead of the clock (decoding
// its start takes milliseconds; the rest covers a slow read), and starts the
// sink on it once the clock is there, unless the clock has run this much
// past its start (then it reads again, twice as far ahead, up to a second).
constexpr int64_t kSwitchLead = 150000000;      // 150 ms
constexpr int64_t kSwitchLateness = 20000000;   // 20 ms
constexpr int64_t kMaxSwitchLead = 1000000000;  // 1 s

void AddMilliseconds(ZemStaticStatisticsEntry& entry, const Stopwatch& stopwatch) {
  entry.Add(static_cast<int32_t>(stopwatch.GetElapsedNs() / kNsPerMs));
}

void Log(const char* text) { ZEM::LogFuncChannel(kLogChannel, 0, 0, "%s", text); }

}  // namespace

VideoController::VideoController(IAudioSink* sink, IZemStream* stream, int32_t audioTrackIndex,
                                 bool looped, IMediaFactory& factory)
    : m_pipeline(factory, stream, sink != nullptr, audioTrackIndex, looped, &m_progress),
      m_lease(sink, this),
      m_factory(&factory),
      m_looped(looped) {
  PauseClock();
  if (sink != nullptr) m_lease.Settle(false, ClockPauseLevels());
  m_state = PARSING_METADATA;
}

VideoController::~VideoController() {
  tmTaskletZone zone(2, g_destructorTimeStat.GetName());
  ZemStatisticsStopwatch timing(g_destructorTimeStat);
  // Wake every thread that may wait on a queue before any of them is joined.
  m_pipeline.FinishDecodedQueues();
  m_lease.StopAndRelease();
  m_pipeline.Close();
}

// ---------------------------------------------------------------------------
// State machine. Each step returns true when the same call continues with the
// new state's step.

void VideoController::Update() {
  m_presenter.OnEngineFrame(ZemGetTimestamp());
  if (m_state >= INITIAL_BUFFERING && m_state < DONE) m_pipeline.FinishUndecodedPackets();
  if (m_state >= PLAYING && m_state < DONE) FinishAudioSwitch();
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
  IVideoContainerParser* parser = m_pipeline.Parser();
  if (parser == nullptr || parser->GetError() != ParserError::kNone) {
    m_lease.Forget();  // nothing will play: another player may have it
    EndPlayback();
    return;
  }
  if (!parser->IsMetadataReady()) return;
  if (!IsSinkSettled()) return;  // a dropped player has yet to let go of the sink
  CreateDecoders();
  if (m_pipeline.FindsNothingToPlay(m_unreadAudioOnly)) {
    EndPlayback();  // buffering would wait for good
    return;
  }
  m_state = INITIAL_BUFFERING;
  m_bufferingStopwatch.Start();
  if (m_startAtSeek) {
    m_startAtSeek = false;
    StartSeek(m_seekTime, !m_fastSeek);
  }
  if (m_pendingAudioTrack != -1) {
    // Merged into the seek when one is pending; the buffering starts the sink.
    StartAudioSwitch(m_pendingAudioTrack, m_seekTime);
    m_pendingAudioTrack = -1;
    m_audioSwitch = false;
  }
  if (UpdateInitialBuffering()) UpdatePlaying();
}

void VideoController::CreateDecoders() {
  m_pipeline.CreateDecoders(*m_factory);
  // Without decoded audio there is nothing to start the sink on.
  if (m_pipeline.Audio() == nullptr) m_lease.Forget();
  IVideoContainerParser* parser = m_pipeline.Parser();
  m_unreadAudioOnly = m_lease.Get() == nullptr && parser->GetVideoPacketQueue() == nullptr &&
                      parser->GetAudioPacketQueue() == nullptr &&
                      parser->GetAudioMetadata()->codec != AudioCodec::None;
}

bool VideoController::IsSinkSettled() {
  if (m_lease.Get() == nullptr || m_lease.Holds()) return true;
  // Without an audio track CreateDecoders gives the sink up anyway.
  if (m_pipeline.Parser()->GetAudioPacketQueue() == nullptr) return true;
  return m_lease.Settle(true, ClockPauseLevels()) != SinkLease::Claim::kPending;
}

// Once the media clock no longer follows the sink, another player may take
// the sink over while this one stays at DONE.
void VideoController::EndPlayback() {
  m_clock.MarkEnd();
  m_state = DONE;
  m_lease.Finish(m_clock.HasAudioPlayedOut());
}

bool VideoController::UpdateInitialBuffering() {
  if (IVideoDecoder* video = m_pipeline.Video()) {
    m_presenter.DropBeforeTheTarget(*video->GetFrameQueue());
  }
  if (!IsBufferedEnough()) return false;
  AddMilliseconds(g_initialBufferingStat, m_bufferingStopwatch);
  m_state = PLAYING;
  TakeTheKeyFrameTime();
  StartClock();
  ResumeClock();
  return true;
}

void VideoController::UpdatePlaying() {
  if (!FinishSoundRestart() || m_paused) return;
  const bool hasVideo = m_pipeline.Video() != nullptr;
  m_clock.GiveUpFailedSink();
  m_clock.TakeOverFinishedAudio(hasVideo);
  if (hasVideo && m_pipeline.Audio() != nullptr) {
    int64_t skipUntil = GetMediaTime() - kSkipTolerance;
    m_pipeline.Video()->SetSkipUntil(skipUntil < 0 ? 0 : skipUntil);
  }
  DropLateVideoFrames();
  // Without a sink to play it (one given up: it plays for another player, or
  // its output failed), decoded audio is dropped once the clock has reached
  // it, as a sink would have played it.
  if (m_lease.Get() == nullptr) m_pipeline.DropPcmUpTo(GetMediaTime());
  if (HasPlaybackEnded()) {
    // The sink may have finished since the take-over above (its feed thread
    // is woken by the device at once): it has played out all the same.
    m_clock.TakeOverFinishedAudio(hasVideo);
    EndPlayback();
    Log("VideoController: playback is finished");
  } else if (IsRunningLow()) {
    Log("VideoController: starting buffering because audio/video queues are running low on "
        "frames");
    PauseClock();
    EnterBuffering(BUFFERING);
    ++m_bufferings;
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
  StartSeek(time, true);
}

void VideoController::PlayFrom(int64_t time, bool exact) {
  if (m_state == UNINITIALIZED) return;
  if (m_state == PARSING_METADATA) {
    m_startAtSeek = true;
    m_seekTime = time;
    m_fastSeek = !exact;
    return;
  }
  if (m_state == DONE) Reopen();
  StartSeek(time, exact);
}

void VideoController::StartSeek(int64_t time, bool exact) {
  // The buffering states already hold the controller's pause level; taking a
  // second one would leave the clock stopped after the seek's buffering.
  if (m_state == PLAYING) PauseClock();
  CancelSoundRestart();
  m_audioSwitch = false;  // the buffering's end starts the sink on the new track
  m_seekTime = time;
  // A fast seek keeps every picture: the first is the key frame's, before
  // the target. Audio alone, and a target at or past the end (it would land
  // on the last key frame and play from there), seek exactly.
  const int64_t duration = m_pipeline.Parser()->GetDuration();
  const bool pastTheEnd = !m_looped && duration > 0 && time >= duration;
  m_fastSeek = !exact && !pastTheEnd && m_pipeline.Video() != nullptr;
  m_presenter.OnSeek(m_fastSeek ? 0 : time);
  // What the decoders still hand on from before the seek's flush marker,
  // they discard themselves when they meet it.
  m_seekNumber = m_pipeline.Seek(time, !m_fastSeek);
  m_seekAwaited = true;
  EnterBuffering(INITIAL_BUFFERING);
}

// DONE released the sink's pause levels (and may have let another player
// take it over); the clock holds the user's level only.
void VideoController::Reopen() {
  m_lease.Reopen(m_paused ? 1 : 0);
  PauseClock();
}

bool VideoController::Step() {
  IVideoDecoder* video = m_pipeline.Video();
  if (m_state != PLAYING || !m_paused || video == nullptr) return false;
  PicturePresenter::PictureQueue* queue = video->GetFrameQueue();
  int64_t next = -1;
  OwnedFrame<VideoFrame> passed;
  queue->WithFront([&](VideoFrame* front) {
    const VideoFrame* following = front != nullptr ? queue->Peek(1) : nullptr;
    if (following == nullptr) return;
    next = following->timestamp;
    passed = queue->TryPopFront(front);
  });
  if (next < 0) return false;
  const bool sinkIsTheClock = m_lease.Holds() && (m_audioSwitch || !m_clock.HasAudioPlayedOut());
  m_audioSwitch = false;  // its sound is read again from the picture
  // As after a seek to the picture: the cadence starts afresh there, and the
  // clock (pause depth kept) runs on from its time on resume.
  m_presenter.OnSeek(next);
  m_clock.Start(next);
  if (sinkIsTheClock) RestartTheSound(next);
  return true;
}

// The sink stops at once, so that nothing it holds from before `time` is
// heard (the host sink's channel plays on while paused), and starts again
// once the new sound is decoded.
void VideoController::RestartTheSound(int64_t time) {
  if (!m_soundRestart) {
    PauseClock();
    m_lease.Get()->Stop();
  }
  m_soundRestart = true;
  m_soundSeekNumber = m_pipeline.SeekAudio(time);
}

bool VideoController::FinishSoundRestart() {
  if (!m_soundRestart) return true;
  if (!m_pipeline.HasAudioRefilledAfter(m_soundSeekNumber)) return false;
  m_soundRestart = false;
  StartSink();
  ResumeClock();
  return true;
}

void VideoController::CancelSoundRestart() {
  if (!m_soundRestart) return;
  m_soundRestart = false;
  ResumeClock();
}

void VideoController::SwitchAudioTrack(int32_t n) {
  switch (m_state) {
    case UNINITIALIZED:
      return;
    case PARSING_METADATA:
      m_pendingAudioTrack = n;
      return;
    case INITIAL_BUFFERING:
    case DONE:
      // The buffering's end, or play_from, starts the sink on the new track.
      StartAudioSwitch(n, m_state == DONE ? GetMediaTime() : m_seekTime);
      m_audioSwitch = false;
      return;
    case PLAYING:
    case BUFFERING:
    case FINISHING_BUFFERING:
      break;
  }
  CancelSoundRestart();  // the new track is read from the clock's time anyway
  const int64_t now = GetMediaTime();
  if (m_lease.Holds() && !m_clock.HasAudioPlayedOut()) m_clock.RunOnWithoutSink(now);
  // A stopped clock waits at its time: the sound can start right there.
  m_switchLead = !m_paused && m_state == PLAYING ? kSwitchLead : 0;
  StartAudioSwitch(n, SaturatingAdd(now, m_switchLead));
}

void VideoController::StartAudioSwitch(int32_t n, int64_t target) {
  if (m_lease.Holds()) m_lease.Get()->Stop();  // it reads the old decoder's queue
  m_switchSeekNumber = m_pipeline.SwitchAudio(*m_factory, n, target);
  m_audioSwitch = m_switchSeekNumber != 0 && m_pipeline.Audio() != nullptr;
  // Without decoded audio there is nothing to start the sink on.
  if (m_pipeline.Audio() == nullptr) m_lease.Forget();
}

void VideoController::FinishAudioSwitch() {
  if (!m_audioSwitch || !m_pipeline.HasAudioRefilledAfter(m_switchSeekNumber)) return;
  const int64_t start = FrontStartMarkerTime();
  const int64_t now = GetMediaTime();
  if (start >= 0 && now < start) return;  // the clock runs on to the new sound
  if (start >= 0 && now - start > kSwitchLateness) {
    m_switchLead = std::min(std::max(2 * m_switchLead, kSwitchLead), kMaxSwitchLead);
    m_switchSeekNumber = m_pipeline.SeekAudio(SaturatingAdd(now, m_switchLead));
    return;
  }
  m_audioSwitch = false;
  StartSink();
  m_clock.Start(now);  // the sink is the clock again, never behind this
}

int64_t VideoController::FrontStartMarkerTime() {
  int64_t time = -1;
  auto* queue = m_pipeline.Audio()->GetFrameQueue();
  queue->WithFront([&](PcmFrame* front) {
    if (front != nullptr && front->channels == 0 && front->sampleCount == 0)
      time = front->timestamp;
  });
  return time;
}

bool VideoController::TakeFinishedSeek() {
  if (!m_seekAwaited) return false;
  if (m_state != DONE) {
    if (m_state < PLAYING) return false;
    if (IVideoDecoder* video = m_pipeline.Video()) {
      if (video->GetFrameQueue()->Peek(0) == nullptr) return false;
    } else if (GetMediaTime() < m_seekTime) {
      return false;
    }
  }
  m_seekAwaited = false;
  return true;
}

void VideoController::TakeTheKeyFrameTime() {
  if (!m_fastSeek) return;
  m_fastSeek = false;
  m_pipeline.Video()->GetFrameQueue()->WithFront([&](VideoFrame* front) {
    if (front != nullptr) m_seekTime = front->timestamp;
  });
  m_presenter.OnSeek(m_seekTime);
}

// ---------------------------------------------------------------------------
// Clock.

// The sink restarts on the same PCM queue (after a seek it meets the new
// start marker); the stopwatch restarts at the target.
void VideoController::StartClock() {
  StartSink();
  m_clock.Start(m_seekTime);
}

void VideoController::StartSink() {
  IAudioSink* sink = m_lease.Get();
  if (sink == nullptr) return;
  // The decoder's format (its codec header) over the track's hint.
  IAudioDecoder* audio = m_pipeline.Audio();
  const AudioMetadata* format = audio->GetOutputMetadata();
  if (format == nullptr) format = m_pipeline.Parser()->GetAudioMetadata();
  sink->Start(format, audio->GetFrameQueue());
}

int64_t VideoController::GetMediaTime() const {
  if (m_state == INITIAL_BUFFERING) return m_seekTime;
  return m_clock.Now();
}

// ---------------------------------------------------------------------------
// Queue tests.

bool VideoController::IsBufferedEnough() {
  if (!m_pipeline.HavePassedTheSeek(m_seekNumber)) return false;
  // Nothing is read for unread audio alone, so nothing to wait for.
  return m_unreadAudioOnly || m_pipeline.AreQueuesFull();
}

void VideoController::DropLateVideoFrames() {
  if (IVideoDecoder* video = m_pipeline.Video()) {
    m_presenter.DropLate(*video->GetFrameQueue(), GetMediaTime());
  }
}

// With audio the PCM queue tells a stall, and late pictures are skipped to
// keep up with the sound. On the stopwatch nothing else would stop the
// clock: the last picture stays at the front while the media time runs on,
// and the pictures that arrive later are all overdue.
bool VideoController::IsRunningLow() {
  if (m_pipeline.IsRunningLow(!m_audioSwitch)) return true;
  const bool onTheStopwatch = m_lease.Get() == nullptr || m_clock.HasAudioPlayedOut();
  return onTheStopwatch && m_pipeline.HaveThePicturesRunOut(GetMediaTime());
}

bool VideoController::HasPlaybackEnded() {
  // A file without a duration ends at once: how long its unread audio lasts
  // is known only from packets that are not read.
  if (m_unreadAudioOnly) return !m_looped && GetMediaTime() >= m_pipeline.Parser()->GetDuration();
  if (!m_pipeline.HaveThePicturesEnded()) return false;
  if (IAudioSink* sink = m_lease.Get()) return sink->IsPlaybackFinished();
  return m_pipeline.HasDecodedAudioEnded();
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
      ready = m_pipeline.Parser()->IsMetadataReady();
      break;
    case INITIAL_BUFFERING:
      ready = IsBufferedEnough();
      break;
    case BUFFERING:
      ready = !IsRunningLow();
      break;
    case PLAYING:
    case FINISHING_BUFFERING:
      ready = HoldsTheDuePicture() && IsAudioFedAhead();
      break;
  }
  return ready ? Readiness::kReady : Readiness::kWaiting;
}

bool VideoController::HoldsTheDuePicture() {
  IVideoDecoder* video = m_pipeline.Video();
  return video == nullptr ||
         m_presenter.HoldsTheDuePicture(*video->GetFrameQueue(), GetMediaTime(), ZemGetTimestamp());
}

// The sink's clock moves only while its output holds samples: an output that
// ran dry when the engine time advanced would lose that time.
bool VideoController::IsAudioFedAhead() {
  if (m_pipeline.Audio() == nullptr) return true;
  if (!m_pipeline.IsAudioDecodedAhead()) return false;
  IAudioSink* sink = m_lease.Get();
  return sink == nullptr || m_clock.HasAudioPlayedOut() || sink->IsFedAhead();
}

uint64_t VideoController::GetLateDropCount() const {
  IVideoDecoder* video = m_pipeline.Video();
  return video != nullptr ? video->GetLateDropCount() : 0;
}

bool VideoController::CanADecoderProgress() { return m_pipeline.CanADecoderProgress(); }

int64_t VideoController::StreamCallStartNs() {
  IVideoContainerParser* parser = m_pipeline.Parser();
  return parser != nullptr ? parser->GetStreamCallStartNs() : 0;
}

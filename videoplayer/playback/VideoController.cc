#include "playback/VideoController.h"

#include <algorithm>
#include <chrono>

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
ZemStaticStatisticsEntry g_supersededStat("VideoPlayer/picturesSuperseded", false,
                                          ZemStatisticsType_Counter,
                                          "pictures dropped unshown because a later one was due");

const ZEM::LogChannel kLogChannel = {"_videoplayer", "Main"};

constexpr uint32_t kLowPcmFrames = 10;
constexpr int64_t kSkipTolerance = 50000000;             // 50 ms
constexpr uint64_t kFollowUpPause = 2000000000;          // 2 s
constexpr uint64_t kNsPerMs = 1000000;

void AddMilliseconds(ZemStaticStatisticsEntry& entry, const Stopwatch& stopwatch) {
  entry.Add(static_cast<int32_t>(stopwatch.GetElapsedNs() / kNsPerMs));
}

void Log(const char* text) { ZEM::LogFuncChannel(kLogChannel, 0, 0, "%s", text); }

const char kSinkRefusedLine[] =
    "VideoController: the audio sink plays for another player; playing without sound";
const char kSinkFailedLine[] =
    "VideoController: the audio sink could not play the stream; playing without sound";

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
    : m_audioSink(sink), m_factory(&factory), m_looped(looped) {
  PauseClock();
  if (m_audioSink != nullptr) SettleSinkClaim(false);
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
  if (m_audioSink != nullptr && m_audioSink->GetClaim().IsHeldBy(this)) {
    m_audioSink->Stop();
    ReleaseSinkPauses();  // after Stop, so nothing is heard unpaused meanwhile
    m_audioSink->GetClaim().Release(this);
  }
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
  m_pacer.OnEngineFrame(ZemGetTimestamp());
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
    if (m_audioSink != nullptr) ForgetSink();  // nothing will play: another player may have it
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
  if (m_audioDecoder == nullptr && m_audioSink != nullptr) ForgetSink();
  FinishUndecodedAudioPackets();
  FinishUndecodedVideoPackets();
  m_unreadAudioOnly = m_audioSink == nullptr && m_parser->GetVideoPacketQueue() == nullptr &&
                      m_parser->GetAudioPacketQueue() == nullptr &&
                      m_parser->GetAudioMetadata()->codec != AudioCodec::None;
}

bool VideoController::IsSinkSettled() {
  if (m_audioSink == nullptr || HoldsSink()) return true;
  // Without an audio track CreateDecoders gives the sink up anyway.
  if (m_parser->GetAudioPacketQueue() == nullptr) return true;
  return SettleSinkClaim(true);
}

bool VideoController::SettleSinkClaim(bool refuseIfHeld) {
  switch (m_audioSink->GetClaim().Claim(this)) {
    case SinkClaim::Answer::kTakenOver:
      m_audioSink->Stop();  // ends the feed of the player that finished with it
      TakeSinkPauses();
      return true;
    case SinkClaim::Answer::kGranted:
      TakeSinkPauses();
      return true;
    case SinkClaim::Answer::kBeingReleased:
      return false;
    case SinkClaim::Answer::kHeldByAnother:
      break;
  }
  if (!refuseIfHeld) return false;
  Log(kSinkRefusedLine);
  ForgetSink();
  return true;
}

bool VideoController::HoldsSink() const {
  return m_audioSink != nullptr && m_audioSink->GetClaim().IsHeldBy(this);
}

// The claim is settled before PLAYING, so m_clock holds the buffering level
// and, when the user paused, one more: the sink takes as many.
void VideoController::TakeSinkPauses() {
  const int32_t levels = m_paused ? 2 : 1;
  for (; m_sinkPauses < levels; ++m_sinkPauses) m_audioSink->Pause();
}

void VideoController::MarkSinkLeaving() {
  if (m_audioSink != nullptr) m_audioSink->GetClaim().MarkLeaving(this);
}

// m_clock, which already holds every pause level, becomes the media clock;
// the sink gets its levels back and is left as the script gave it, so it can
// serve another player. It was never started by this controller.
void VideoController::ForgetSink() {
  if (HoldsSink()) {
    ReleaseSinkPauses();
    m_audioSink->GetClaim().Release(this);
  }
  m_audioSink = nullptr;
}

// Hands back every pause level held on the sink. Runs on the main thread at
// the end of playback, or on the destroying thread after Stop (the sinks
// count their levels thread-safely).
void VideoController::ReleaseSinkPauses() {
  for (; m_sinkPauses > 0; --m_sinkPauses) m_audioSink->Resume();
  m_sinkPausesReleased = true;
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
  if (m_audioSink != nullptr) m_endTime = GetMediaTime();
  m_state = DONE;
  if (!HoldsSink()) return;
  ReleaseSinkPauses();
  if (m_audioPlayedOut) m_audioSink->GetClaim().MarkFinished(this);
}

bool VideoController::UpdateInitialBuffering() {
  DropPicturesBeforeTheTarget();
  if (!IsBufferedEnough()) return false;
  AddMilliseconds(g_initialBufferingStat, m_bufferingStopwatch);
  m_state = PLAYING;
  StartClock();
  ResumeClock();
  return true;
}

void VideoController::UpdatePlaying() {
  if (m_paused) return;
  GiveUpFailedSink();
  TakeOverFinishedAudioClock();
  if (m_videoDecoder != nullptr && m_audioDecoder != nullptr) {
    int64_t skipUntil = GetMediaTime() - kSkipTolerance;
    m_videoDecoder->SetSkipUntil(skipUntil < 0 ? 0 : skipUntil);
  }
  DropLateVideoFrames();
  DropPcmBehindTheClock();
  if (HasPlaybackEnded()) {
    // The sink may have finished since the take-over above (its feed thread
    // is woken by the device at once): it has played out all the same.
    TakeOverFinishedAudioClock();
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
  m_lastPictureDue = nullptr;
  m_cadence.Reset();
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

void VideoController::PauseClock() {
  m_clock.Pause();
  if (HoldsSink() && !m_sinkPausesReleased) {
    m_audioSink->Pause();
    ++m_sinkPauses;
  }
}

void VideoController::ResumeClock() {
  m_clock.Resume();
  if (HoldsSink() && !m_sinkPausesReleased) {
    m_audioSink->Resume();
    --m_sinkPauses;
  }
}

// The sink restarts on the same PCM queue (after a seek it meets the new
// start marker); m_clock restarts from 0 at the target with its pause depth
// unchanged.
void VideoController::StartClock() {
  if (m_audioSink != nullptr) {
    // The decoder's format (its codec header) over the track's hint.
    const AudioMetadata* format = m_audioDecoder->GetOutputMetadata();
    if (format == nullptr) format = m_parser->GetAudioMetadata();
    m_audioSink->Start(format, m_audioDecoder->GetFrameQueue());
  }
  m_clock.Start();
  m_clockBase = m_seekTime;
  m_audioPlayedOut = false;
}

// Called while PLAYING and not paused, so m_clock runs from here on.
void VideoController::TakeOverFinishedAudioClock() {
  if (m_audioPlayedOut || m_audioSink == nullptr || m_videoDecoder == nullptr) return;
  if (!m_audioSink->IsPlaybackFinished()) return;
  m_clockBase = SinkMediaTime();
  m_clock.Start();
  m_audioPlayedOut = true;
}

// Called while PLAYING and not paused, so m_clock runs from here on. The
// sink's feed has ended; Stop only joins it.
void VideoController::GiveUpFailedSink() {
  if (m_audioPlayedOut || !HoldsSink() || !m_audioSink->HasFailed()) return;
  m_clockBase = m_audioSink->GetMediaTime();
  m_clock.Start();
  m_audioSink->Stop();
  ReleaseSinkPauses();
  m_audioSink->GetClaim().Release(this);
  m_audioSink = nullptr;
  Log(kSinkFailedLine);
}

int64_t VideoController::GetMediaTime() const {
  if (m_state == INITIAL_BUFFERING) return m_seekTime;
  if (m_state == DONE && m_endTime >= 0) return m_endTime;
  if (!m_audioPlayedOut && HoldsSink()) return SinkMediaTime();
  return static_cast<int64_t>(m_clock.GetElapsedNs()) + m_clockBase;
}

// Audio after a seek starts at or after the target. When none follows (a
// seek at or past the end of the audio) the sink's clock stands at a start
// marker before the target; the media time does not go back there.
int64_t VideoController::SinkMediaTime() const {
  int64_t time = m_audioSink->GetMediaTime();
  return time < m_seekTime ? m_seekTime : time;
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

// Leaves the picture to show at the front: the latest one whose time has
// come by the middle of this engine frame (m_cadence's rule), or the first
// one if none has. Each decision and its take happen under the queue's lock,
// so a flush by the decoder's threads cannot slip between looking at the
// front picture and taking it, and nothing here waits.
void VideoController::DropLateVideoFrames() {
  if (m_videoDecoder == nullptr) return;
  DropPicturesBeforeTheTarget();
  auto* queue = m_videoDecoder->GetFrameQueue();
  const int64_t mediaTime = GetMediaTime();
  const uint64_t now = static_cast<uint64_t>(mediaTime + m_pacer.GetLookahead());
  for (;;) {
    OwnedFrame<VideoFrame> dropped;
    int64_t shown = -1;
    queue->WithFront([&](VideoFrame* front) {
      if (front != nullptr) shown = front->timestamp;
      if (front == nullptr || static_cast<uint64_t>(front->timestamp) > now) return;
      VideoFrame* next = queue->Peek(1);
      bool superseded =
          next != nullptr && m_cadence.Supersedes(front->timestamp, next->timestamp,
                                                  mediaTime + m_pacer.GetFrameOffset(),
                                                  m_pacer.GetInterval());
      if (superseded && !m_cadence.WasShown(front->timestamp)) g_supersededStat.Add(1);
      // The last picture of a finished queue goes in the step after the one
      // in which it fell due (so it is shown once), which lets playback end;
      // a picture whose successor is not yet due stays.
      bool last = next == nullptr && queue->IsFinished();
      if (last && front != m_lastPictureDue) {
        m_lastPictureDue = front;
        return;
      }
      if (superseded || last) dropped = queue->TryPopFront(front);
    });
    if (!dropped) {
      if (shown >= 0) m_cadence.Show(shown);
      return;
    }
    m_lastPictureDue = nullptr;  // the pool may hand this frame out again
    // `dropped` goes back to its pool here, outside the queue's lock.
  }
}

// After a seek the decoder's threads may still hand on pictures from before
// it until the flush marker reaches them; those from before the target would
// count as buffered and show at once. Pictures of the new position never lie
// before the target: packets before it are preroll and give none.
void VideoController::DropPicturesBeforeTheTarget() {
  if (m_videoDecoder == nullptr || m_seekTime == 0) return;
  auto* queue = m_videoDecoder->GetFrameQueue();
  const uint64_t target = static_cast<uint64_t>(m_seekTime);
  for (;;) {
    OwnedFrame<VideoFrame> dropped;
    queue->WithFront([&](VideoFrame* front) {
      if (front != nullptr && static_cast<uint64_t>(front->timestamp) < target) {
        dropped = queue->TryPopFront(front);
      }
    });
    if (!dropped) return;
    if (dropped.Get() == m_lastPictureDue) m_lastPictureDue = nullptr;
  }
}

// Without a sink to play it (one given up: it plays for another player, or
// its output failed), decoded audio is dropped once the clock has reached
// it, as a sink would have played it.
void VideoController::DropPcmBehindTheClock() {
  if (m_audioSink != nullptr || m_audioDecoder == nullptr) return;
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
  if (m_audioSink != nullptr && !m_audioPlayedOut) return false;
  auto* packets = m_parser->GetVideoPacketQueue();
  if (packets == nullptr || packets->IsFinished() || packets->Size() != 0) return false;
  auto* pictures = m_videoDecoder->GetFrameQueue();
  const uint64_t now = static_cast<uint64_t>(GetMediaTime());
  bool ranOut = false;
  pictures->WithFront([&](VideoFrame* front) {
    ranOut = front != nullptr && pictures->Peek(1) == nullptr && !pictures->IsFinished() &&
             static_cast<uint64_t>(front->timestamp) <= now;
  });
  return ranOut;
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
  if (m_audioSink != nullptr) return m_audioSink->IsPlaybackFinished();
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
// Offline waiting.

bool VideoController::WaitUntilReady(int64_t timeoutNs) {
  using Clock = ZemEvent::Clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      start + std::chrono::nanoseconds(timeoutNs > 0 ? timeoutNs : 0);
  Clock::time_point lastChange = start;
  for (;;) {
    // Read before the test, so that a change during the test ends the wait.
    const uint64_t seen = m_progress.Count();
    const Readiness readiness = CheckReadiness();
    if (readiness != Readiness::kWaiting) return readiness == Readiness::kReady;
    Clock::time_point wakeAt = deadline;
    if (IsInputStalled(lastChange, &wakeAt) || Clock::now() >= deadline) return false;
    if (m_progress.WaitPastUntil(seen, wakeAt)) lastChange = Clock::now();
  }
}

VideoController::Readiness VideoController::CheckReadiness() {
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
      ready = HoldsTheDuePicture() && IsAudioFedAhead();
      break;
  }
  return ready ? Readiness::kReady : Readiness::kWaiting;
}

// The picture due at the next Update lies at most the pacer's reach for that
// engine frame past the media time, and the cadence reads picture times off
// a grid that lies within PictureGrid::kTolerance of their timestamps: a
// queued picture later than both means every picture up to the due one is
// there.
bool VideoController::HoldsTheDuePicture() {
  if (m_videoDecoder == nullptr) return true;
  auto* queue = m_videoDecoder->GetFrameQueue();
  if (queue->IsFullOrFinished()) return true;
  const int64_t threshold =
      GetMediaTime() + m_pacer.GetDueReach(ZemGetTimestamp()) + PictureGrid::kTolerance;
  bool later = false;
  queue->WithFront([&](VideoFrame* front) {
    if (front == nullptr) return;
    const VideoFrame* back = queue->Back();  // under the front's lock: stays queued
    later = back->timestamp > threshold;
  });
  return later;
}

// The sink's clock moves only while its output holds samples: an output that
// ran dry when the engine time advanced would lose that time.
bool VideoController::IsAudioFedAhead() {
  if (m_audioDecoder == nullptr) return true;
  if (!m_audioDecoder->GetFrameQueue()->IsFullOrFinished()) return false;
  return m_audioSink == nullptr || m_audioPlayedOut || m_audioSink->IsFedAhead();
}

// A decoder with packets waiting and room for what it makes.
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

// A stream still downloading blocks the reader inside a stream call; a file
// answers at once. `recheckAt` becomes the time at which the stall would be
// established, when that is before it.
bool VideoController::IsInputStalled(ZemEvent::Clock::time_point lastChange,
                                     ZemEvent::Clock::time_point* recheckAt) {
  const int64_t callStart = m_parser != nullptr ? m_parser->GetStreamCallStartNs() : 0;
  if (callStart == 0) return false;
  if (CanADecoderProgress()) return false;
  const ZemEvent::Clock::time_point called(
      std::chrono::duration_cast<ZemEvent::Clock::duration>(
          std::chrono::nanoseconds(callStart)));
  const auto stalledAt =
      std::max(called, lastChange) + std::chrono::nanoseconds(kInputStallGrace);
  if (ZemEvent::Clock::now() >= stalledAt) return true;
  if (stalledAt < *recheckAt) *recheckAt = stalledAt;
  return false;
}

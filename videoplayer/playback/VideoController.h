// VideoController: plays one stream once. It runs the state machine below:
// when enough is buffered to start or go on, and when playback ends. Its
// parts do the rest: MediaPipeline (the parser and the decoders, and what
// their queues tell), MediaClock (the media time, from the sink or a
// stopwatch), SinkLease (the shared sink: claim, pause levels, hand-over),
// PicturePresenter (which picture is at the front) and ReadinessProbe (the
// offline wait). It has no thread of its own and never blocks in Update: it
// only polls queues and status operations.
//
// Threads: every operation but the destructor runs on the engine's main
// thread. The destructor joins every component thread, so it normally runs on
// the deleter's thread (VideoPlayerDeleter).
//
// Ownership: owns the pipeline (parser and decoders); borrows the sink (the player
// holds the counted reference that keeps it alive) and the factory (which
// must outlive construction and the PARSING_METADATA steps). Not copyable.
//
// Pause levels: the controller holds one pause level of the media clock in
// every state but PLAYING (the buffering pause); the user's Pause adds one
// more. The sink is claimed at construction, or, when another player has it
// then, once the metadata is ready (see SinkLease); a sink given up or
// failed leaves the clock on the stopwatch, and the decoded audio is then
// dropped as the clock passes it, so the decoder and the reader go on at the
// pace of playback.
//
// Running low: as MediaPipeline says (too few PCM blocks, no picture). While
// the media time runs on the stopwatch, also when the stream stalls under
// the video: no packet is waiting and no picture follows the one that is
// due, so the clock stops before the next picture's time instead of running
// past it.
#pragma once

#include <cstdint>

#include "ZEMMemory.h"
#include "ZemEvent.h"
#include "ZemStopwatch.h"
#include "audio/IAudioSink.h"
#include "decode/audio/IAudioDecoder.h"
#include "decode/video/IVideoDecoder.h"
#include "demux/IVideoContainerParser.h"
#include "playback/ErrorRecord.h"
#include "playback/IMediaFactory.h"
#include "playback/MediaClock.h"
#include "playback/MediaPipeline.h"
#include "playback/PicturePresenter.h"
#include "playback/ReadinessProbe.h"
#include "playback/SinkLease.h"

// Playback state (also the script enum "State").
//
//   from                  condition                 to
//   (construction)        -                         PARSING_METADATA
//   PARSING_METADATA      parser error              DONE
//   PARSING_METADATA      nothing to play (error)   DONE
//   PARSING_METADATA      metadata ready            INITIAL_BUFFERING
//   INITIAL_BUFFERING     buffered enough           PLAYING
//   PLAYING               finished                  DONE
//   PLAYING               running low               BUFFERING
//   PLAYING, BUFFERING,
//   FINISHING_BUFFERING   Seek                      INITIAL_BUFFERING
//   INITIAL_BUFFERING,
//   DONE (no error)       PlayFrom                  INITIAL_BUFFERING
//   BUFFERING             not running low           FINISHING_BUFFERING
//   FINISHING_BUFFERING   2 s elapsed               PLAYING
// DONE is final but for PlayFrom. UNINITIALIZED is reported by a player without a controller.
enum State : int32_t {
  UNINITIALIZED = 0,
  PARSING_METADATA = 1,
  INITIAL_BUFFERING = 2,
  PLAYING = 3,
  BUFFERING = 4,
  FINISHING_BUFFERING = 5,
  DONE = 6,
};

class VideoController final : public ZemTrackedObject, private ReadinessProbe::Pipeline {
 public:
  // GetErrors reports this parser code when the parser could not be made
  // (no parser reports it; its text is "unexpected error").
  static constexpr ParserError kParserNotCreated = MediaPipeline::kParserNotCreated;

  // Pauses the media clock and creates the parser (audio demultiplexed only
  // when a sink is given). `sink` may be null.
  VideoController(IAudioSink* sink, IZemStream* stream, int32_t audioTrackIndex, bool looped,
                  IMediaFactory& factory = DefaultMediaFactory());
  // Finishes the decoded queues, stops the sink, closes the parser's queues,
  // then destroys the audio decoder, the video decoder and the parser, each
  // joining its threads. Timed in "VideoPlayer/destructorTime".
  ~VideoController();

  VideoController(const VideoController&) = delete;
  VideoController& operator=(const VideoController&) = delete;

  // One step of the state machine; once per engine frame.
  void Update();

  void Pause();
  void Resume();
  bool IsPaused() const { return m_paused; }
  // Ignored unless PLAYING, BUFFERING or FINISHING_BUFFERING.
  void Seek(int64_t time);
  // Once the metadata is read, in any state: a seek (also while
  // INITIAL_BUFFERING, which then starts at `time`), or from DONE playback
  // again from `time` (the sink reclaimed and started anew). `exact` false:
  // the parser lands on the video key frame at or before `time` and the
  // media time starts at that picture's. While PARSING_METADATA the seek
  // waits for INITIAL_BUFFERING.
  void PlayFrom(int64_t time, bool exact);
  // Once per engine frame after Update: true once for the last seek or
  // PlayFrom when its first picture is at the front of the picture queue
  // (without video: the media time has reached the target), or when it
  // ended in DONE.
  bool TakeFinishedSeek();
  // While paused in PLAYING with video: the picture at the front gives way to
  // the next one queued and the media time moves to its timestamp. False,
  // and nothing changes, when no next picture is decoded yet (never waits)
  // or none follows. With the sink as the clock the sound is read and
  // decoded again from that time (the sink took sound beyond it already):
  // until the sink has restarted on it, the clock stays at the picture, also
  // after Resume (see RestartTheSound).
  bool Step();

  // Plays audio track `n` (among the audio tracks; the caller checked that
  // it names one of a decodable codec). While PLAYING, BUFFERING or
  // FINISHING_BUFFERING the pictures go on: the sink stops, the clock runs
  // on without it, and the new track's sound starts a little ahead of the
  // media time once decoded (see FinishAudioSwitch). In INITIAL_BUFFERING
  // and DONE the new track is read from the target or the end; before the
  // metadata the choice waits for it. Without a sink nothing is read.
  void SwitchAudioTrack(int32_t n);

  int64_t GetMediaTime() const;
  State GetState() const { return m_state; }

  // Blocks for at most `timeoutNs` of real time until the pipeline holds what
  // the next Update needs at the current engine time: in PLAYING every
  // picture up to the one due (a later picture is queued, or the picture
  // queue is full or finished) and, with a sink, decoded audio and an output
  // fed ahead of the clock; while buffering, the queues the state waits
  // for; while parsing, the metadata. True once so. False at once when the
  // pipeline cannot progress: DONE, an error, paused, no stream; and once the
  // input has stalled (see ReadinessProbe), or at the timeout.
  bool WaitUntilReady(int64_t timeoutNs) { return m_probe.WaitUntilReady(timeoutNs); }
  static constexpr int64_t kInputStallGrace = ReadinessProbe::kInputStallGrace;
  ErrorRecord GetErrors() const { return m_pipeline.GetErrors(); }

  // What the player reports of this controller: the pictures superseded
  // unshown, those the video decoder dropped as late, and the times playback
  // ran low (each entry into BUFFERING).
  uint64_t GetSupersededCount() const { return m_presenter.GetSupersededCount(); }
  uint64_t GetLateDropCount() const;
  uint32_t GetBufferingCount() const { return m_bufferings; }
  // The number of the last seek that was not ignored (0 before any).
  uint32_t GetSeekNumber() const { return m_seekNumber; }
  bool IsLooped() const { return m_looped; }

  // Null only when the factory could not make the parser.
  IVideoContainerParser* GetParser() const { return m_pipeline.Parser(); }
  // Null until the metadata is ready, or when there is no such stream or the
  // codec is not supported.
  IVideoDecoder* GetVideoDecoder() const { return m_pipeline.Video(); }
  IAudioDecoder* GetAudioDecoder() const { return m_pipeline.Audio(); }
  // Null without a sink, and once the sink has been given up.
  IAudioSink* GetAudioSink() const { return m_lease.Get(); }
  // This controller goes to be destroyed on another thread: a player that
  // claims the sink meanwhile waits for it instead of being refused. Main
  // thread (VideoPlayerDeleter).
  void MarkSinkLeaving() { m_lease.MarkLeaving(); }

 private:
  void UpdateParsingMetadata();
  bool UpdateInitialBuffering();
  void UpdatePlaying();
  bool UpdateBuffering();
  bool UpdateFinishingBuffering();
  void EnterBuffering(State state);
  void StartSeek(int64_t time, bool exact);
  // From DONE: the sink claimed again and the controller's pause level
  // taken, as at construction.
  void Reopen();
  // A fast seek's target is the first picture it gives.
  void TakeTheKeyFrameTime();

  void CreateDecoders();
  // The metadata is ready: the sink is held or given up (false: not yet).
  bool IsSinkSettled();
  int32_t ClockPauseLevels() const { return m_paused ? 2 : 1; }
  void EndPlayback();
  void PauseClock() { m_clock.Pause(); }
  void ResumeClock() { m_clock.Resume(); }
  void StartClock();
  void StartSink();
  // Step with the sink as the clock: an exact seek of the audio alone to
  // `time`, with a pause level of its own on the clock until the audio
  // decoder has refilled its queue from there (FinishSoundRestart).
  void RestartTheSound(int64_t time);
  // True once no sound restart is pending: the sink is started on the new
  // sound and the restart's pause level given back.
  bool FinishSoundRestart();
  // A seek replaces a pending sound restart: its pause level goes.
  void CancelSoundRestart();
  // Replaces the audio decoder for track `n`, its sound from `target` on.
  void StartAudioSwitch(int32_t n, int64_t target);
  // While an audio switch waits for its sound: once decoded and due, the
  // sink starts on it and is the clock again; a sound that came too late
  // (the clock ran past its start) is read again further ahead.
  void FinishAudioSwitch();
  // The start marker's time at the front of the PCM queue; -1: none there.
  int64_t FrontStartMarkerTime();

  // ReadinessProbe::Pipeline
  ReadinessProbe::Readiness CheckReadiness() override;
  bool CanADecoderProgress() override;
  int64_t StreamCallStartNs() override;
  bool HoldsTheDuePicture();
  bool IsAudioFedAhead();

  bool IsBufferedEnough();
  void DropLateVideoFrames();
  bool IsRunningLow();
  bool HasPlaybackEnded();

  State m_state = UNINITIALIZED;
  Stopwatch m_bufferingStopwatch;
  // Declared before the components, which notify it until they are gone.
  ZemEvent m_progress;
  MediaPipeline m_pipeline;
  SinkLease m_lease;
  MediaClock m_clock{m_lease};
  PicturePresenter m_presenter;
  ReadinessProbe m_probe{m_progress, *this};
  int64_t m_seekTime = 0;
  // The parser's number of the last seek (0 before any); buffering after a
  // seek waits until the decoders have passed its flush markers.
  uint32_t m_seekNumber = 0;
  // A seek or PlayFrom whose first picture TakeFinishedSeek has yet to report.
  bool m_seekAwaited = false;
  // The seek in progress lands on a key frame (its target is not yet known).
  bool m_fastSeek = false;
  // A step's seek of the audio alone waits for its sound (its number).
  bool m_soundRestart = false;
  uint32_t m_soundSeekNumber = 0;
  // An audio switch waiting for its sound (its seek number, how far ahead
  // of the clock it was read); a track chosen before the metadata (-1: none).
  bool m_audioSwitch = false;
  uint32_t m_switchSeekNumber = 0;
  int64_t m_switchLead = 0;
  int32_t m_pendingAudioTrack = -1;
  // PlayFrom while PARSING_METADATA: the seek starts with INITIAL_BUFFERING.
  bool m_startAtSeek = false;
  bool m_paused = false;
  uint32_t m_bufferings = 0;
  IMediaFactory* m_factory;  // Borrowed: the constructor's (see Ownership).
  bool m_looped;
  // No sink, so the parser reads no audio, and no video: the stream's audio
  // track plays silently on the stopwatch for the duration.
  bool m_unreadAudioOnly = false;
};

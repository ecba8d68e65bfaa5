// VideoController: plays one stream once. It owns the container parser, makes
// the decoders once the metadata is known, decides when enough is buffered to
// start or go on, keeps the media clock, drops pictures whose time has passed
// and notices the end of playback. It has no thread of its own and never
// blocks in Update: it only polls queues and status operations.
//
// Threads: every operation but the destructor runs on the engine's main
// thread. The destructor joins every component thread, so it normally runs on
// the deleter's thread (VideoPlayerDeleter).
//
// Ownership: owns the parser and the decoders; borrows the sink (the player
// holds the counted reference that keeps it alive) and the factory (which
// must outlive construction and the PARSING_METADATA steps). Not copyable.
//
// Media clock: the sink's clock while a sink is attached, else m_clock (also
// for an audio-only stream played without a sink: its track is not read and
// the media time runs on m_clock for the stream's duration). The
// controller holds one pause level of that clock in every state but PLAYING
// (the buffering pause); the user's Pause adds one more. Both are counted, so
// a user pause that overlaps buffering or a seek keeps the clock stopped
// until the user resumes. m_clock takes every pause level even while the sink
// is the clock, so it can take over in step: when the audio has played out
// before the video (the sink's clock would stand still at the end of the
// audio and the remaining pictures would never fall due), the media time runs
// on from there on m_clock until the next seek. A sink whose output refused
// the stream is given up for good in the same way (logged): m_clock runs on
// from the sink's time, and the decoded audio is dropped as the clock passes
// it, so the decoder and the reader go on at the pace of playback. Once
// playback with a sink has ended (DONE), the media time stays where it ended:
// neither m_clock nor the host sink's stopwatch past the end of its audio runs
// on into it.
//
// Codecs: a video track whose codec no decoder handles is an error
// (kUnsupportedCodec in GetErrors), not a stream without pictures. Packets
// that no decoder takes (of such a track, or of a decoder given up at set-up)
// are dropped: their queue is kept finished.
//
// Running low: fewer than 10 PCM blocks, or no picture queued. While the
// media time runs on m_clock, also when the stream stalls under the video:
// no packet is waiting and no picture follows the one that is due, so the
// clock stops before the next picture's time instead of running past it.
//
// Sink pause levels: the controller counts the levels it holds on the sink
// and hands them all back when playback ends (DONE) and when it is destroyed
// (after Stop, on the destroying thread), so a sink that serves another
// player afterwards is not left paused.
//
// Offline waiting: on the manual clock the engine time stands still between
// engine frames while the workers run in real time. WaitUntilReady blocks the
// main thread, at the host's request, until the next Update finds what it
// needs at the current engine time (see WaitUntilReady), so that a host that
// advances the clock by one engine frame at a time shows the same pictures
// as in real time. Every queue of the pipeline, the reader's stream calls
// and the sink's feed notify m_progress, which the wait sleeps on; nothing
// polls.
//
// Sink claim: the controller uses the sink only while it holds the sink's
// claim (SinkClaim). It claims it at construction, or, when another player
// has it then, once the metadata is ready: it waits while that player is
// being destroyed, takes the sink over from one that has finished with it
// (DONE, its clock no longer the sink's), and otherwise gives the sink up
// and plays without sound (logged), its audio decoded and dropped on m_clock
// as after a sink that failed. It lets the claim go when it gives the
// sink up, lets others take it over at DONE, and releases it after Stop
// when it is destroyed.
#pragma once

#include <cstdint>

#include "playback/ErrorRecord.h"
#include "playback/FramePacer.h"
#include "playback/PictureCadence.h"
#include "decode/audio/IAudioDecoder.h"
#include "audio/IAudioSink.h"
#include "playback/IMediaFactory.h"
#include "demux/IVideoContainerParser.h"
#include "decode/video/IVideoDecoder.h"
#include "ZemEvent.h"
#include "ZEMMemory.h"
#include "ZemStopwatch.h"

// Playback state (also the script enum "State").
//
//   from                  condition                 to
//   (construction)        -                         PARSING_METADATA
//   PARSING_METADATA      parser error              DONE
//   PARSING_METADATA      metadata ready            INITIAL_BUFFERING
//   INITIAL_BUFFERING     buffered enough           PLAYING
//   PLAYING               finished                  DONE
//   PLAYING               running low               BUFFERING
//   PLAYING, BUFFERING,
//   FINISHING_BUFFERING   Seek                      INITIAL_BUFFERING
//   BUFFERING             not running low           FINISHING_BUFFERING
//   FINISHING_BUFFERING   2 s elapsed               PLAYING
// DONE is final. UNINITIALIZED is reported by a player without a controller.
enum State : int32_t {
  UNINITIALIZED = 0,
  PARSING_METADATA = 1,
  INITIAL_BUFFERING = 2,
  PLAYING = 3,
  BUFFERING = 4,
  FINISHING_BUFFERING = 5,
  DONE = 6,
};

class VideoController : public ZemTrackedObject {
 public:
  // GetErrors reports this parser code when the parser could not be made
  // (no parser reports it; its text is "unexpected error").
  static constexpr ParserError kParserNotCreated = static_cast<ParserError>(-1);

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

  int64_t GetMediaTime() const;
  State GetState() const { return m_state; }

  // Blocks for at most `timeoutNs` of real time until the pipeline holds what
  // the next Update needs at the current engine time: in PLAYING every
  // picture up to the one due (a later picture is queued, or the picture
  // queue is full or finished) and, with a sink, decoded audio and an output
  // fed ahead of the clock; while buffering, the queues the state waits
  // for; while parsing, the metadata. True once so. False at once when the
  // pipeline cannot progress: DONE, an error, paused, no stream; and once the
  // input has stalled (the reader has been inside one stream call for
  // kInputStallGrace, no decoder has both packets and room for its output,
  // and nothing else changed meanwhile), or at the timeout.
  bool WaitUntilReady(int64_t timeoutNs);
  // How long a stream call must last, with nothing else moving, to count as
  // a stalled input (real time, ns).
  static constexpr int64_t kInputStallGrace = 10000000;  // 10 ms
  ErrorRecord GetErrors() const;

  // Null only when the factory could not make the parser.
  IVideoContainerParser* GetParser() const { return m_parser.get(); }
  // Null until the metadata is ready, or when there is no such stream or the
  // codec is not supported.
  IVideoDecoder* GetVideoDecoder() const { return m_videoDecoder.get(); }
  IAudioDecoder* GetAudioDecoder() const { return m_audioDecoder.get(); }
  // Null without a sink, and once the sink has been given up.
  IAudioSink* GetAudioSink() const { return m_audioSink; }
  // This controller goes to be destroyed on another thread: a player that
  // claims the sink meanwhile waits for it instead of being refused. Main
  // thread (VideoPlayerDeleter).
  void MarkSinkLeaving();

 private:
  void UpdateParsingMetadata();
  bool UpdateInitialBuffering();
  void UpdatePlaying();
  bool UpdateBuffering();
  bool UpdateFinishingBuffering();

  void CreateDecoders();
  // Settles the claim on the sink (see Sink claim); false while the holder
  // is being destroyed. `refuseIfHeld`: a live holder makes this controller
  // give the sink up; otherwise the question stays open.
  bool SettleSinkClaim(bool refuseIfHeld);
  // The metadata is ready: the sink is held or given up (false: not yet).
  bool IsSinkSettled();
  bool HoldsSink() const;
  void TakeSinkPauses();
  void ForgetSink();
  void ReleaseSinkPauses();
  void FinishUndecodedAudioPackets();
  void FinishUndecodedVideoPackets();
  void EndPlayback();
  void TakeOverFinishedAudioClock();
  void GiveUpFailedSink();
  void PauseClock();
  void ResumeClock();
  void StartClock();
  int64_t SinkMediaTime() const;
  void EnterBuffering(State state);

  enum class Readiness { kWaiting, kReady, kStuck };
  Readiness CheckReadiness();
  bool HoldsTheDuePicture();
  bool IsAudioFedAhead();
  bool CanADecoderProgress();
  bool IsInputStalled(ZemEvent::Clock::time_point lastChange,
                      ZemEvent::Clock::time_point* recheckAt);

  bool IsBufferedEnough();
  bool HavePassedTheSeek();
  void DropLateVideoFrames();
  void DropPicturesBeforeTheTarget();
  void DropPcmBehindTheClock();
  bool IsRunningLow();
  bool HaveThePicturesRunOut();
  bool HasPlaybackEnded();
  bool HasAudioEnded();
  bool HasUnreadAudioPlayedOut();

  State m_state = UNINITIALIZED;
  Stopwatch m_bufferingStopwatch;
  // Declared before the components, which notify it until they are gone.
  ZemEvent m_progress;
  ZemTrackedPtr<IVideoContainerParser> m_parser;
  ZemTrackedPtr<IVideoDecoder> m_videoDecoder;
  ZemTrackedPtr<IAudioDecoder> m_audioDecoder;
  IAudioSink* m_audioSink = nullptr;  // Borrowed: the player holds its counted reference.
  Stopwatch m_clock;
  int64_t m_seekTime = 0;
  // The parser's number of the last seek (0 before any); buffering after a
  // seek waits until the decoders have passed its flush markers.
  uint32_t m_seekNumber = 0;
  bool m_paused = false;
  // What m_clock's elapsed time counts from: the last seek target, or the
  // end of the audio once m_clock took over from a sink that played out.
  int64_t m_clockBase = 0;
  bool m_audioPlayedOut = false;
  // The media time at which playback with a sink ended; -1 until then.
  int64_t m_endTime = -1;
  // Pause levels held on the sink; once handed back (DONE), the sink gets no
  // further Pause or Resume from this controller.
  int32_t m_sinkPauses = 0;
  bool m_sinkPausesReleased = false;
  // The error of a decoder that failed to set up and was given up at once
  // (its queues would never fill nor finish).
  AudioDecoderError m_audioSetupError = AudioDecoderError::kNone;
  VideoDecoderError m_videoSetupError = VideoDecoderError::kNone;
  // The last picture of a finished queue once it was found due: it is
  // discarded one step later, so the texture step shows it first.
  // Borrowed: it stays in the video decoder's picture queue.
  const VideoFrame* m_lastPictureDue = nullptr;
  FramePacer m_pacer;        // the engine frames' interval and beat
  PictureCadence m_cadence;  // when the front picture gives way
  IMediaFactory* m_factory;  // Borrowed: the constructor's (see Ownership).
  bool m_looped;
  // No sink, so the parser reads no audio, and no video: the stream's audio
  // track plays silently on m_clock for the duration.
  bool m_unreadAudioOnly = false;
};

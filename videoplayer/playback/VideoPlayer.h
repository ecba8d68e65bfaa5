// VideoPlayer: the engine object behind the script type VideoPlayer. It owns
// one VideoController at a time, holds counted references to the stream and
// the audio sink and a weak one to the output texture, and once per engine
// frame steps the controller, reports errors and state changes to script
// callbacks and writes the due picture into the texture.
//
// Threads: every operation runs on the engine's main thread, which also runs
// the scripts; the player has no lock. Worker threads meet the controller
// only through its components' queues.
//
// Ownership: the controller is owned (a second Initialize destroys the old one
// in place, blocking); on destruction it goes to VideoPlayerDeleter with the
// stream and the sink, so the main thread never waits for worker threads. The
// texture is never owned. Not copyable. The IRoot part is left to the engine
// object adapters (RootRefLockWR<VideoPlayer>).
//
// Error latch: the first frame in which a component reports an error stores
// its codes and calls "on_error" once; from then on no state change is
// reported and no picture is written, also after a later Initialize.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PavTextureRes.h"
#include "VeskStream.h"
#include "audio/IAudioSinkExposed.h"
#include "engine/CallError.h"
#include "engine/EngineRef.h"
#include "engine/VeskWeakRef.h"
#include "media/SubtitleCue.h"
#include "playback/AudioTrackChoice.h"
#include "playback/ErrorRecord.h"
#include "playback/IMediaFactory.h"
#include "playback/LoopPassCounter.h"
#include "playback/VideoController.h"
#include "vesk.h"

class VideoPlayer : public INotify, public IVeskEvents {
 public:
  using VideoInfo = std::map<std::string, int32_t>;
  // Borrowed records: the parser's, valid while the controller lives.
  using TrackList = std::vector<const TrackMetadata*>;
  using Statistics = std::map<std::string, uint64_t>;
  using CueList = std::vector<SubtitleCue>;

  // Registers for engine frames. The factory makes the controller's parser
  // and decoders and must outlive the player's controllers.
  explicit VideoPlayer(IMediaFactory& factory = DefaultMediaFactory());
  // Unregisters and hands the controller, the stream and the sink to the
  // deleter; then drops the callbacks, the texture and the references.
  virtual ~VideoPlayer();
  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;

  // The class description, built by the script binding (null in a process
  // without it).
  static const ClassInfo* StaticClassInfo();
  static inline const ClassInfo* s_classInfo = nullptr;
  const ClassInfo* GetClassInfo() override { return s_classInfo; }

  // Makes the picture that is due be written again on the next frame.
  bool Notify(intptr_t argument) override;

  // A new controller over `stream` (required) and `sink` (may be null); a
  // previous controller is destroyed here (a new reader on the same stream
  // waits for the old one to let go of it). The stream is read from its start.
  // Kind 12 "need a valid stream" without a stream, and nothing changes.
  CallError Initialize(IVeskStream* stream, IAudioSinkExposed* sink, uint32_t audioTrackIndex,
                       bool looped);

  void OnFrame(uint32_t frameIndex, uint64_t timestampNs, float deltaSeconds, void* context,
               uint32_t flags) override;

  State GetState() const;
  bool IsPaused() const;
  void Pause();
  void Resume();
  // A time beyond the largest media time counts as that time (the end).
  void Seek(uint64_t time);
  // Playback from `time` in any state once the metadata is known (see
  // VideoController::PlayFrom); `exact` false lands on the key frame at or
  // before it. Before the metadata the records of GetVideoInfo; after an
  // error (latched or not yet) that error, and nothing changes.
  ErrorRecord PlayFrom(uint64_t time, bool exact);
  // While paused in PLAYING: the next picture goes to the front and is
  // written to the texture now (see VideoController::Step); on_picture
  // reports it in the next engine frame. True when a picture was written.
  bool Step();
  int64_t GetMediaTime() const;
  int64_t GetDuration() const;
  int64_t GetDownloadedMediaTime() const;
  // For a host on the manual clock: blocks the calling (main) thread for at
  // most `timeoutNs` of real time until the pipeline holds the picture due at
  // the current engine time; false at once without a controller, when it
  // cannot progress (see VideoController::WaitUntilReady), and at the timeout.
  bool WaitUntilReady(int64_t timeoutNs);
  // "width", "height" and "hasAlpha" (0 or 1) once the metadata is known;
  // otherwise a record with a message.
  ErrorRecord GetVideoInfo(VideoInfo* out);
  // Every track of the file in file order once the metadata is known;
  // otherwise the same records as GetVideoInfo.
  ErrorRecord GetTracks(TrackList* out);
  // The first error seen during playback (ok when none).
  ErrorRecord GetLastError() const { return m_lastError; }

  // The timestamp of the picture in the texture; none before the first one
  // is written (and after a new Initialize until its first).
  std::optional<int64_t> GetPictureTime() const;
  // The loop pass boundaries presented (see LoopPassCounter); a seek keeps
  // the count.
  uint64_t GetLoopCount() const { return m_passes.GetCount(); }
  // The audio track (among the audio tracks, from 0): before the metadata
  // the index as given (the constructor's or a script's), then the one it
  // resolves to (an index past the end: the first; -1: no audio track).
  int32_t GetAudioStream();
  // Switches to audio track `n` (see VideoController::SwitchAudioTrack).
  // IndexError when `n` names no audio track, ValueError for a codec that
  // is not decoded; before the metadata `n` is stored and applied once it
  // is read, resolved as the constructor's index is.
  CallError SetAudioStream(int32_t n);
  // Starts the loop count again from 0, for playback started anew from a time.
  void ResetLoopCount() { m_passes.Reset(); }
  // Loop mode: where the passes after the first start (ns within the file),
  // from the next pass the reader begins; kept across Initialize. Once the
  // duration is known, kind "value" for one at or past it (nothing changes);
  // before, one that turns out to be at or past the end counts as 0. Kept
  // but of no effect when not looped.
  uint64_t GetLoopStart() const { return static_cast<uint64_t>(m_loopStart); }
  CallError SetLoopStart(uint64_t start);
  // "shown" (pictures written to the texture by this player), "superseded",
  // "late" and "bufferings" (the current controller's).
  Statistics GetStatistics() const;

  // The subtitle track shown, among the subtitle tracks (-1: none). Before
  // the metadata the value set is kept and read back; once it is known, an
  // index past the last subtitle track counts as the first (as the
  // constructor's audio track does) and reads give the track shown.
  int32_t GetSubtitleStream() const;
  // Kind 1 (IndexError) for an index below -1 and, once the metadata is
  // known, for one that names no subtitle track; nothing changes then.
  CallError SetSubtitleStream(int32_t index);
  // The cues of that track active at this frame's media time, in file order.
  CueList GetSubtitles() const { return m_subtitles; }

  // Texture output.
  void SetTexture(IPavTextureRes* texture);
  IPavTextureRes* GetTexture() const { return m_bgraTexture.Get(); }
  // Fills the texture with black and an average colour of zero.
  void ClearTextures();

  VideoController* GetController() const { return m_controller.get(); }
  IAudioSinkExposed* GetAudioSink() const { return m_audioSink.Get(); }

 private:
  IRoot* Self() { return static_cast<INotify*>(this); }
  // Reports the components' first error; true while any reports one.
  bool LatchErrors();
  // The parser once its metadata is ready (`*parser` set); otherwise a
  // record with the message why not.
  ErrorRecord ParsedMetadata(IVideoContainerParser** parser);
  void ReportStateChange();
  void ReportSeekDone();
  // The parser once the metadata is read, else null.
  IVideoContainerParser* MetadataParser();
  // A track chosen before the metadata goes to the controller once it is read.
  void ApplyPendingAudioStream();
  void UpdateTexture();
  // "on_picture" after a frame that wrote a new picture, then "on_loop"
  // after one that presented a new loop pass.
  void ReportPicture();
  void NotePictureWritten(int64_t timestamp);
  void ReportLoop();
  // "on_subtitle" after a frame in which the active cues changed.
  void ReportSubtitles();
  // The subtitle track shown once the metadata is known; -1 for none.
  int32_t ShownSubtitleTrack() const;
  uint32_t CountSubtitleTracks() const;
  // The time this frame presents: the front picture's, or without video the
  // media time; -1 for none.
  int64_t PresentedTime() const;
  // Hands the loop start to the current controller's parser (looped only).
  void ApplyLoopStart();
  void AskForTexture(uint32_t width, uint32_t height);

 public:
  // Fields the engine reads and writes in place (direct members of the
  // script type); everything else is private.
  ZemTrackedPtr<VideoController> m_controller;
  EngineRef<IVeskStream> m_stream;
  EngineRef<IAudioSinkExposed> m_audioSink;
  VeskWeakRef<IPavTextureRes> m_bgraTexture;
  int64_t m_lastFrameTime = -1;
  int32_t m_lastState = -1;
  ErrorRecord m_lastError;
  VeskScriptCallback m_onStateChange;
  VeskScriptCallback m_onError;
  VeskScriptCallback m_onCreateTextures;
  VeskScriptCallback m_onPicture;
  VeskScriptCallback m_onLoop;
  VeskScriptCallback m_onSeekDone;
  VeskScriptCallback m_onSubtitle;

 private:
  IMediaFactory* m_factory;  // Borrowed: the constructor's; outlives the controllers.

  // What the texture holds and what the frame presented.
  int64_t m_pictureTime = -1;      // of the picture in the texture; -1: none
  bool m_newPicture = false;       // this frame wrote one
  bool m_steppedPicture = false;   // Step wrote one since the last frame
  uint32_t m_pictureSeek = 0;      // the controller's seek number at m_pictureTime
  uint64_t m_shown = 0;            // new pictures written to the texture
  AudioTrackChoice m_audioChoice;  // audio_stream
  LoopPassCounter m_passes;
  int32_t m_subtitleStream = 0;  // as set; see GetSubtitleStream
  CueList m_subtitles;           // active at the last frame's media time
  int64_t m_loopStart = 0;
};

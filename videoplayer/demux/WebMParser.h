// WebMParser: the IVideoContainerParser for WebM. A reader thread opens the
// stream with WebmDemuxer, chooses the tracks and fills the metadata records
// (and a description of every track of the file, for scripts) while it holds
// m_metadataMutex, then reads packets and hands those of the
// chosen video and audio tracks, wrapped as WebMFrame, to one packet queue per
// stream. Seeks are performed by the reader (flush markers, preroll flags);
// loop mode replays the stream endlessly with shifted timestamps.
// An audio track whose codec no decoder handles (neither Vorbis nor Opus) is
// not read, as if there were none; when audio is to be played (ParserFlags_Audio)
// that is logged with the track's codec id.
//
// Opening waits until no other reader uses the stream (StreamClaim), then
// rewinds it, so a stream given again is played from its start.
//
// Ownership: the parser owns its queues, the demuxer, the packets kept for
// replay and (through the queues) every frame still queued. The stream is
// borrowed and must outlive the parser. Not copyable.
//
// Reader states:
//   opening   --headers read-->        reading     (holds m_metadataMutex while opening)
//   opening   --open failed-->         ended       (kInvalidMetadata, queues untouched)
//   opening   --m_stop while another reader has the stream--> ended (nothing read)
//   reading   --end, not loop-->       waiting     (queues finished, blocks on m_readerWake)
//   waiting   --seek-->                reading     (queues reopened by the flush)
//   reading   --end, loop, recorded--> replaying   (passes come from m_packets)
//   reading   --end, loop, after a seek--> reading (rewound, next pass from the stream)
//   reading   --read error-->          ended       (kCorrupt, also in loop mode)
//   any       --m_stop-->              ended       (queues finished)
//
// Seeks: every Seek call is numbered (GetSeekCount) and answered by flush
// markers of its number or a later one, also past the last packet or after
// the reader has ended. With an Opus audio track reading starts the track's
// SeekPreRoll (at most 1 s) before the target, so that the decoder has the
// audio it converges on (flagged preroll). See docs/seeking.md.
//
// Loop mode: every pass carries the offset of the passes before it, and the
// first packet of each track in a pass after the first is flagged
// StartsLoopPass, so that the decoders start it as they start the stream.
// The first pass is the whole file, D long (the duration, or without one the
// end of the last packet of a queued track: its time plus the interval
// before it); a pass after it plays the file from the loop start L
// (SetLoopStart, as it was when the reader began the pass) to the end, and
// adds D - L to the offset (LoopPassMap). Such a pass is read from the
// start of the file: its video pictures before L are preroll (a replay skips
// those before the key frame at or before L) and its audio is decoded as in
// the first pass, its samples before L cut where the pass lines up with the
// one before, so the sound from L on is the first pass's to the sample. The
// first pass, read from the start without a seek, is kept and replayed from
// memory; a seek starts a fresh pass at the target and stops that
// recording. Its offset is that of the pass that holds the target (0 in the
// first, and until D is known), so the passes before it are not read as
// preroll.
//
// Subtitles: the blocks of every subtitle track the module reads (WebVTT in
// WebM or Matroska, plain text) become cues in m_cues as they are read, with
// the pass offset in loop mode (the first pass's blocks are recorded with the
// others and replayed). A damaged block is skipped. A seek clears the cues
// and first reads the kSubtitleLookBack before the target for the subtitle
// blocks alone, so that a cue that began before the target and lasts past it
// is on after the seek; a cue that began longer before is not.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "TrackableContainer.h"
#include "ZEMMemory.h"
#include "ZemEvent.h"
#include "ZemMutex.h"
#include "ZemSemaphore.h"
#include "ZemThread.h"
#include "demux/IVideoContainerParser.h"
#include "demux/LoopPassMap.h"
#include "demux/ReadWatch.h"
#include "demux/WebmDemuxer.h"
#include "demux/WebmPacket.h"
#include "media/Metadata.h"
#include "media/SubtitleCueStore.h"

struct IZemStream;
class StreamClaim;

class WebMParser final : public IVideoContainerParser, public ZemTrackedObject {
 public:
  static constexpr uint32_t kVideoLimitAlone = 30;
  static constexpr uint32_t kVideoLimitWithAudio = 0xFFFFFFFFu;
  static constexpr int64_t kAudioSpanLimit = 30000000000;  // 30 s
  static constexpr int32_t kOpusRate = 48000;
  // A larger SeekPreRoll than this (1 s) is taken as this.
  static constexpr int64_t kMaxSeekPreRoll = 1000000000;
  // A larger CodecDelay than this (2 s, beyond the longest Opus pre-skip)
  // is taken as this.
  static constexpr int64_t kMaxCodecDelay = 2000000000;
  // How far before a seek's target subtitle blocks are read (10 s): cues
  // seldom last longer, and the reading back costs a read of that part of
  // the file on every seek.
  static constexpr int64_t kSubtitleLookBack = 10000000000;

  WebMParser(IZemStream* stream, int32_t flags, int32_t audioTrackIndex, bool loop);
  ~WebMParser() override;
  WebMParser(const WebMParser&) = delete;
  WebMParser& operator=(const WebMParser&) = delete;

  bool IsMetadataReady() override { return m_metadataReady.load(); }
  void SetProgressSignal(ZemEvent* signal) override;
  int64_t GetStreamCallStartNs() override { return m_readWatch.GetCallStartNs(); }
  const VideoMetadata* GetVideoMetadata() override;
  const AudioMetadata* GetAudioMetadata() override;
  void CloseQueues() override;
  int64_t GetDuration() override { return m_duration.load(); }
  int64_t GetLoopPassLength() override { return m_passLength.load(); }
  void SetLoopStart(int64_t start) override;
  uint64_t GetLoopPassAt(int64_t time) override;
  int64_t GetDownloadedMediaTime() override;
  void Seek(int64_t target) override;
  void SeekToKeyFrame(int64_t target) override;
  void SeekAudio(int64_t target) override;
  bool SwitchAudioTrack(int32_t n, int64_t target) override;
  AudioPacketQueue* GetAudioPacketQueue() override;
  VideoPacketQueue* GetVideoPacketQueue() override;
  ParserError GetError() override { return m_error.load(); }
  uint32_t GetSeekCount() override;
  uint32_t GetTrackCount() override;
  const TrackMetadata* GetTrackMetadata(uint32_t index) override;
  SubtitleCueStore* GetSubtitleCues() override { return &m_cues; }

 private:
  // A packet queue made by tracked construction.
  template <class Queue>
  struct TrackedQueue final : Queue, ZemTrackedObject {
    using Queue::Queue;
  };

  // Where the passes read from the stream end on one track (times within
  // the file, without the pass offset).
  struct TrackEnd {
    int64_t last = INT64_MIN;  // latest timestamp; INT64_MIN: none yet
    int64_t interval = 0;      // between its last two packets
  };

  // The packet loop's own state (reader thread only).
  struct ReadState {
    bool pendingMarker = false;    // flush markers go out ahead of the next packet
    uint32_t markerSeek = 0;       // the seek number the pending markers carry
    bool audioMarkerOnly = false;  // the pending seek is of the audio alone
    int64_t seekTime = -1;         // packets before it are preroll; -1: none
    int64_t markerTime = 0;        // the seek's target, for markers sent without a packet
    int64_t offset = 0;            // added to packets read from the stream
    bool recording = false;        // loop mode: m_packets holds the pass so far
    bool replaying = false;        // loop mode: passes come from m_packets
    size_t replayIndex = 0;
    int64_t replayOffset = 0;
    uint64_t deliveredThisPass = 0;  // packets of this pass read from the stream
    bool passesExhausted = false;    // loop mode: the next pass's times would overflow
    // Loop mode: a pass after the first has begun and the track's first
    // packet in it is still to be queued (flagged StartsLoopPass).
    bool videoPassStart = false;
    bool audioPassStart = false;
    // Loop mode: in a pass after the first, the video packets before this
    // file time (the loop start; 0: none) are preroll and its cues are not
    // on before it, and in a replayed pass the video packets before this
    // index are skipped.
    int64_t passFrom = 0;
    size_t replayVideoFrom = 0;
    TrackEnd videoEnd;
    TrackEnd audioEnd;
    // The latest time of a packet queued from the stream, in any pass (times
    // within the file); INT64_MIN: none yet. Not the last in file order: a
    // cluster in the middle may lie far beyond the ones after it.
    int64_t latest = INT64_MIN;
    // The time (pass offset included) of the last video packet queued since
    // the video queue was last flushed, and after a seek of the audio alone
    // the one up to which video packets read again are not queued again;
    // INT64_MIN: none.
    int64_t lastVideoQueued = INT64_MIN;
    int64_t videoQueuedThrough = INT64_MIN;
    // A key frame seek from the stream: its target while the packets up to
    // it are held (-1: none), and those held since the latest video key
    // frame; owned.
    int64_t keyFrameTarget = -1;
    TrackedVector<WebmPacket*> held{"WebMParser::ReadState::held"};
  };

  void ReadThread();
  bool Open(StreamClaim& claim);
  void RewindStream();
  void LogUnsupportedAudio(int32_t track);
  // The track of `kind` numbered `n` among those of its kind, or the first
  // one when there is no such track (-1 when there is none of the kind).
  int32_t FindTrack(WebmDemuxer::TrackKind kind, int32_t n) const;
  // The same, -1 when there is no such track.
  int32_t NthTrack(WebmDemuxer::TrackKind kind, int32_t n) const;
  bool IsDecodableAudio(int32_t track) const;
  void PopulateVideoMetadata(int32_t track);
  void PopulateAudioMetadata(int32_t track);
  void CopyTrackMetadata();
  void TakeHeaderFormat(uint32_t track, TrackMetadata* info) const;
  void RunPacketLoop(ReadState& state);
  // How a pending seek lands (see Seek, SeekToKeyFrame and SeekAudio).
  enum class SeekKind { kExact, kKeyFrame, kAudio };
  void SeekTo(int64_t target, SeekKind kind);
  // A video packet read again after a seek of the audio alone, up to the
  // last one queued before it: dropped (the video queue still holds it).
  static bool WasQueuedBefore(int64_t timestamp, ReadState& state);
  bool HoldUntilTheTarget(WebmPacket* packet, ReadState& state);
  void ReleaseHeld(ReadState& state);
  void DropHeldBefore(int64_t keyTime, ReadState& state);
  static void DropHeld(ReadState& state);
  bool PerformSeek(ReadState& state);
  // Finishes both queues, first sending the markers of a seek that has not
  // been answered yet (none was read after it, or the reader has ended).
  void FinishQueues_Locked(ReadState& state);
  bool HandleEndOfStream(ReadState& state);
  void ReplayNext(ReadState& state);
  // The first loop pass's length: the duration, or without one the end of
  // the file's last packet.
  int64_t PassLength(const ReadState& state) const;
  // Begins the next pass at the loop start (m_passes): its offset, and the
  // preroll of its loop start in `state`. Also notes the pass length for
  // GetLoopPassLength.
  bool AddPass(ReadState& state, int64_t& offset);
  // A pass after the first begins: its first packet of each track is flagged.
  static void BeginPass(ReadState& state);
  size_t FindReplayStart(int64_t target);
  // Queues a packet of either track (or frees it when neither is chosen).
  void Dispatch(WebmPacket* packet, int64_t offset, bool fromStream, ReadState& state);
  void PushMarkers(int64_t timestamp, uint32_t seekNumber, bool audioOnly);
  void SetDownloadedMediaTime(int64_t time);
  // Subtitles (see the header comment).
  void NoteSubtitleTracks();
  int32_t SubtitleIndexOf(int32_t track) const;
  // A subtitle block becomes a cue (kept for replay when recording, else
  // freed when from the stream); false for a packet of another track.
  bool TakeSubtitle(WebmPacket* packet, int64_t offset, bool fromStream, ReadState& state);
  // `passFrom`: the loop start of the pass being read (0: none), before
  // which its cues are not on.
  void AddCue(const WebmPacket& packet, int64_t offset, int64_t passFrom = 0);
  // A seek to `inFile` (within the pass at `passOffset`): clears the cues,
  // reads those of the look-back before it, and marks the store.
  bool ReadSubtitlesBefore(int64_t inFile, int64_t passOffset, uint32_t seekNumber,
                           const ReadState& state);
  bool UsesVideoQueue() const { return m_videoQueue != nullptr && m_videoTrack != -1; }
  bool UsesAudioQueue() const { return m_audioQueue != nullptr && m_audioTrack != -1; }

  VideoMetadata m_videoMetadata;
  AudioMetadata m_audioMetadata;
  std::atomic<bool> m_metadataReady{false};
  ZemMutex m_metadataMutex;
  Semaphore m_threadStarted;
  ZemMutex m_downloadedMediaTimeMutex;
  ZemTrackedPtr<TrackedQueue<AudioPacketQueue>> m_audioQueue;
  ZemTrackedPtr<TrackedQueue<VideoPacketQueue>> m_videoQueue;
  ZemTrackedPtr<WebmDemuxer> m_context;
  IZemStream* m_stream;   // Borrowed: owned by the caller, outlives the parser.
  ReadWatch m_readWatch;  // the demuxer reads m_stream through it
  int32_t m_videoTrack = -1;
  // Chosen while opening; SwitchAudioTrack (main thread) changes it with
  // the seek the reader then performs.
  std::atomic<int32_t> m_audioTrack{-1};
  int32_t m_audioTrackIndex;
  // How much earlier than a seek target reading starts for the chosen audio
  // track (its SeekPreRoll, Opus only); ns. Written while opening.
  std::atomic<int64_t> m_audioPreRoll{0};
  std::atomic<bool> m_stop{false};
  bool m_loop;
  ZemThread m_thread;
  std::atomic<ParserError> m_error{ParserError::kNone};
  int32_t m_flags;
  std::atomic<int64_t> m_duration{0};
  std::atomic<int64_t> m_passLength{0};  // loop mode: the last pass's length; 0 before
  std::atomic<int64_t> m_loopStart{0};   // for the passes the reader begins next
  LoopPassMap m_passes;                  // loop mode: where the passes lie
  int64_t m_downloadedMediaTime = 0;     // guarded by m_downloadedMediaTimeMutex
  std::atomic<int64_t> m_seekTarget{-1};
  // Guards m_seekCount and makes the reader's look at m_seekTarget and what
  // it does on it (perform, finish the queues) atomic with Seek. Taken
  // before the queues' mutexes; never held while a push may block.
  ZemMutex m_seekMutex;
  uint32_t m_seekCount = 0;  // guarded by m_seekMutex
  // How the pending seek lands, and whether it comes with another audio
  // track (SwitchAudioTrack); guarded by m_seekMutex.
  SeekKind m_seekKind = SeekKind::kExact;
  bool m_seekNewAudioTrack = false;
  // Wakes the reader waiting at the end of the stream: Seek and the destructor.
  ZemEvent m_readerWake;
  TrackedVector<WebmPacket*> m_packets;  // loop mode: the recorded first pass; owned
  bool m_readerEnded = false;  // the packet loop has ended for good; guarded by m_seekMutex
  // Every track of the file in file order; owned. Written while opening.
  TrackedVector<TrackMetadata*> m_tracks;
  // Per track of the file, its index among the subtitle tracks when the
  // module reads it, else -1. Written while opening.
  std::vector<int32_t> m_subtitleIndex;
  bool m_loggedLongCue = false;  // reader thread only
  SubtitleCueStore m_cues;
};

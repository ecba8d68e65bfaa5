// IVideoContainerParser: demultiplexes one stream on a thread of its own into
// one packet queue per stream. The metadata records and the queues belong to
// the parser and stay valid until it is destroyed.
//
// The `// slot N` numbers are the vtable order the engine relies on: append
// new operations, never reorder. See docs/engine-objects.md.
#pragma once

#include <cstdint>

#include "ZEMMemory.h"
#include "ZemEvent.h"
#include "media/FrameQueue.h"
#include "media/IEncodedFrame.h"
#include "media/Metadata.h"

struct IZemStream;
class SubtitleCueStore;

// What a parser's GetError reports.
enum class ParserError : int32_t {
  kNone = 0,             // no error
  kInvalidMetadata = 1,  // the stream could not be opened as WebM
  kCorrupt = 2,          // reading a packet failed
};

// Which packet queues the parser creates.
enum ParserFlags : int32_t {
  ParserFlags_Audio = 1,
  ParserFlags_Video = 2,
};

class IVideoContainerParser {
 public:
  using VideoPacketQueue = FrameQueue<IEncodedFrame, CountLimit>;
  using AudioPacketQueue = FrameQueue<IEncodedFrame, SpanLimit>;

  // Stops and joins the reader thread; destroys the queues and every packet.
  virtual ~IVideoContainerParser() = default;  // slot 0
  // Metadata, track choice and duration are final. A plain read.
  virtual bool IsMetadataReady() = 0;  // slot 1
  // Wait until the headers have been read; all-zero records when opening failed.
  virtual const VideoMetadata* GetVideoMetadata() = 0;  // slot 2
  virtual const AudioMetadata* GetAudioMetadata() = 0;  // slot 3
  // Finishes the audio queue, then the video queue; the reader keeps running.
  virtual void CloseQueues() = 0;     // slot 4
  virtual int64_t GetDuration() = 0;  // slot 5, ns; 0 when the file states none
  // Timecode of the last packet handed to a queue; 0 before the first.
  virtual int64_t GetDownloadedMediaTime() = 0;  // slot 6
  // Asynchronous: records the target (ns) and flushes both queues.
  virtual void Seek(int64_t target) = 0;  // slot 7
  // Null when not requested or no such track. Only after IsMetadataReady().
  virtual AudioPacketQueue* GetAudioPacketQueue() = 0;  // slot 8
  virtual VideoPacketQueue* GetVideoPacketQueue() = 0;  // slot 9
  // A ParserError; its underlying type keeps the slot's 32-bit integer result.
  virtual ParserError GetError() = 0;  // slot 10
  // How many times Seek has been called; the flush markers of a seek carry
  // this count as taken right after it (IEncodedFrame::GetSeekNumber). 0 for
  // parsers that do not number their seeks.
  virtual uint32_t GetSeekCount() { return 0; }  // slot 11
  // Every track of the file in file order, whether chosen or not; each record
  // stays valid as long as the parser. Only after IsMetadataReady(); 0 and
  // null for parsers that do not describe their tracks.
  virtual uint32_t GetTrackCount() { return 0; }                               // slot 12
  virtual const TrackMetadata* GetTrackMetadata(uint32_t) { return nullptr; }  // slot 13
  // Notifies `signal` of every change of the packet queues, of the metadata
  // becoming ready or failing, and of each stream call beginning or ending.
  // The signal must outlive the parser. Parsers without a reader of their
  // own ignore it.
  virtual void SetProgressSignal(ZemEvent* signal) { (void)signal; }  // slot 14
  // When the reader's stream call in progress began (steady clock, ns since
  // its epoch); 0 while none is, and for parsers that do not note it.
  virtual int64_t GetStreamCallStartNs() { return 0; }  // slot 15
  // Loop mode: what the latest pass begun adds to the times (the duration,
  // or without one the end of the file's last packet, less the pass's loop
  // start); 0 until the first pass has been read, when not looping, and for
  // parsers that do not loop.
  virtual int64_t GetLoopPassLength() { return 0; }  // slot 16
  // As Seek, but lands on the video key frame at or before `target`: no
  // packet from there on is preroll, so the first picture is the key
  // frame's. Parsers without key frame seeks seek exactly.
  virtual void SeekToKeyFrame(int64_t target) { Seek(target); }  // slot 17
  // As Seek, for the audio alone: only the audio queue is flushed and gets
  // the flush marker (numbered as by Seek); the video packets queued stay,
  // and reading goes on after the last one queued, so that the video
  // decoder never sees this seek. Parsers without it seek both streams.
  virtual void SeekAudio(int64_t target) { Seek(target); }  // slot 18
  // Loop mode: the passes after the first that the reader begins from now
  // on start at file time `start` (ns) rather than at 0; one at or past the
  // end of the first pass counts as 0. Parsers that do not loop ignore it.
  virtual void SetLoopStart(int64_t start) { (void)start; }  // slot 19
  // Loop mode: the pass (0 for the first) that holds media time `time` as
  // the passes begun so far lie. Parsers without loop starts divide by
  // GetLoopPassLength (0 while it is).
  virtual uint64_t GetLoopPassAt(int64_t time) {  // slot 20
    const int64_t length = GetLoopPassLength();
    return length > 0 && time > 0 ? static_cast<uint64_t>(time / length) : 0;
  }
  // Plays audio track `n` (among the audio tracks, from 0) from here on:
  // its record replaces GetAudioMetadata's (which must be unused: no
  // decoder or sink may hold it) and the audio is read from `target` as by
  // SeekAudio. False, and nothing changes, when `n` names no audio track
  // of a decodable codec, before the metadata, and when no audio is read.
  // Main thread. Parsers without it never switch.
  virtual bool SwitchAudioTrack(int32_t n, int64_t target) {  // slot 21
    (void)n;
    (void)target;
    return false;
  }
  // The cues of every subtitle track of the file as the reader reads them
  // (numbered as GetTrackMetadata numbers the subtitle tracks); valid as
  // long as the parser. Null for parsers that read no subtitles.
  virtual SubtitleCueStore* GetSubtitleCues() { return nullptr; }  // slot 22
};

// A WebMParser under the tag "CreateVideoContainerParser/WebMParser"; null when
// the allocation fails. `flags` holds ParserFlags bits; `audioTrackIndex`
// counts audio tracks from 0; `loop` replays the stream endlessly.
ZemTrackedPtr<IVideoContainerParser> CreateVideoContainerParser(IZemStream* stream, int32_t flags,
                                                                int32_t audioTrackIndex, bool loop);

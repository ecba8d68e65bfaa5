// WebmDemuxer: reads a WebM file through a WebmIo record with libwebm's
// incremental parser: the headers (document type, segment info, tracks) when
// opened, then one packet at a time in file order, and repositions a track at
// a time through the Cues or, without usable Cues, through the clusters.
//
// Tracks are numbered from 0 in file order. Results follow the conventions of
// a C demuxer (Result): 0 / 1 for success, -1 for failure. Used by one thread
// at a time.
//
// Damaged blocks: a block with nothing after its header is skipped (the first
// one of a stream is logged) and the reading goes on with the next element;
// any other error in the file's structure ends the reading (kError).
//
// Seeking: through the Cues once the reading has passed them (loaded on the
// first seek after that, found through the SeekHead when they follow the
// clusters), so a seek never waits for Cues still downloading; otherwise by
// walking the clusters from the latest known cluster at or before the
// target (each cluster's timecode and its blocks' headers are read, their
// frames skipped; every cluster seen is remembered, as is every cluster
// read) to the last cluster that starts at or before the target, stopping
// at the Cues and, for a target already read, at the cluster the reading has
// got to. Within the part already read the walk reads only bytes the stream
// has delivered; beyond it, it reads on as the bytes arrive. When neither is
// possible (clusters of unknown size), at the first cluster.
//
// Decoding after a seek starts at a key frame: a cluster need not begin with
// one (a file with one key frame and a cluster every few seconds), so for a
// video track the walk's result is the cluster of the latest key frame at or
// before the target that reading or walking has seen (the index keeps them),
// or the first cluster when none is known. After a seek, the track's blocks
// before its first key frame are dropped (a cue may point at a cluster whose
// key frame lies inside it), once the stream has shown that it flags key
// frames. Packets before the target are read again; the caller marks them as
// preroll.
//
// Owns the libwebm parser and the seek index; packets handed out belong to
// the caller. Not copyable.
#pragma once

#include <cstdint>
#include <webm/callback.h>
#include <webm/webm_parser.h>

#include "TrackableContainer.h"
#include "ZEMMemory.h"
#include "demux/WebmIo.h"
#include "demux/WebmIoReader.h"
#include "demux/WebmPacket.h"
#include "demux/WebmSeekIndex.h"
#include "media/Metadata.h"

class WebmDemuxer : public ZemTrackedObject, private webm::Callback {
 public:
  enum class TrackKind : int32_t { Video = 0, Audio = 1, Other = 2 };
  enum class Codec : int32_t {
    VP8 = 0,
    VP9 = 1,
    Vorbis = 2,
    Opus = 3,
    AV1 = 4,
    WebmWebVtt = 5,      // D_WEBVTT/SUBTITLES, /CAPTIONS, /DESCRIPTIONS
    MatroskaWebVtt = 6,  // S_TEXT/WEBVTT
    PlainText = 7,       // S_TEXT/UTF8
    Unknown = -1
  };
  // What Open, ReadPacket, SeekTrack and Rewind report.
  enum class Result : int {
    kError = -1,       // a stream or format error; final
    kOk = 0,           // success
    kEndOfStream = 0,  // ReadPacket: the end of the stream (asking again later may find more)
    kPacket = 1,       // ReadPacket: a packet was handed out
  };

  struct VideoParams {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t alphaMode = 0;
  };
  struct AudioParams {
    double rate = 0;
    uint32_t channels = 0;
    uint32_t depth = 0;
    uint64_t codecDelay = 0;   // ns (CodecDelay)
    uint64_t seekPreRoll = 0;  // ns (SeekPreRoll)
  };

  static constexpr size_t kCodecIdLength = 31;

  explicit WebmDemuxer(const WebmIo& io);
  ~WebmDemuxer() override;
  WebmDemuxer(const WebmDemuxer&) = delete;
  WebmDemuxer& operator=(const WebmDemuxer&) = delete;

  // Reads the headers up to the first cluster. kOk when the stream is a WebM
  // document ("webm") that declares at least one track, kError otherwise.
  Result Open();

  // Segment duration in ns; false when the file states none.
  bool GetDuration(int64_t* duration) const;
  uint32_t GetTrackCount() const { return static_cast<uint32_t>(m_tracks.size()); }
  TrackKind GetTrackKind(uint32_t track) const;
  // A track of one of the subtitle codecs, whatever its TrackType says.
  bool IsSubtitleTrack(uint32_t track) const;
  Codec GetTrackCodec(uint32_t track) const;
  // The track's CodecID as the file states it (at most kCodecIdLength
  // characters, others than printable ASCII shown as '?'); "" for no track.
  const char* GetTrackCodecId(uint32_t track) const;
  // The track's description for scripts (sampleRate left 0); null when it
  // could not be made.
  const TrackMetadata* GetTrackMetadata(uint32_t track) const;
  bool GetVideoParams(uint32_t track, VideoParams* params) const;
  bool GetAudioParams(uint32_t track, AudioParams* params) const;
  // The codec private data as packets: Xiph-laced for Vorbis, one packet for
  // other codecs that have private data. False when there is none or it is
  // malformed.
  bool GetCodecDataCount(uint32_t track, uint32_t* count) const;
  bool GetCodecData(uint32_t track, uint32_t index, const uint8_t** data, size_t* length) const;

  // kPacket with a packet, kEndOfStream at the end of the stream (asking
  // again later may find more), kError on a stream or format error (final).
  Result ReadPacket(WebmPacket** packet);

  // While on (a seek's read back for cues; off again with SeekTrack and
  // Rewind): ReadPacket hands out the blocks of subtitle tracks alone, the
  // others skipped unread, and reports the end of the stream at the first
  // cluster that begins after `until` (ns). A seek follows the read back.
  void SetSubtitlesOnly(bool only, int64_t until = INT64_MAX);

  // Repositions so that the next packets start at or before `time` (ns) for
  // `track` (-1: any). kOk on success, kError when the stream failed.
  Result SeekTrack(int32_t track, int64_t time);
  // Repositions at the first cluster. kOk on success, kError when the stream failed.
  Result Rewind();

 private:
  struct Track;
  enum class Mode { Headers, Packets, Cues, Walk };

  // webm::Callback
  webm::Status OnElementBegin(const webm::ElementMetadata& metadata, webm::Action* action) override;
  webm::Status OnEbml(const webm::ElementMetadata& metadata, const webm::Ebml& ebml) override;
  webm::Status OnSegmentBegin(const webm::ElementMetadata& metadata, webm::Action* action) override;
  webm::Status OnSeek(const webm::ElementMetadata& metadata, const webm::Seek& seek) override;
  webm::Status OnInfo(const webm::ElementMetadata& metadata, const webm::Info& info) override;
  webm::Status OnTrackEntry(const webm::ElementMetadata& metadata,
                            const webm::TrackEntry& entry) override;
  webm::Status OnClusterBegin(const webm::ElementMetadata& metadata, const webm::Cluster& cluster,
                              webm::Action* action) override;
  webm::Status OnSimpleBlockBegin(const webm::ElementMetadata& metadata,
                                  const webm::SimpleBlock& block, webm::Action* action) override;
  webm::Status OnSimpleBlockEnd(const webm::ElementMetadata& metadata,
                                const webm::SimpleBlock& block) override;
  webm::Status OnBlockBegin(const webm::ElementMetadata& metadata, const webm::Block& block,
                            webm::Action* action) override;
  webm::Status OnBlockGroupEnd(const webm::ElementMetadata& metadata,
                               const webm::BlockGroup& group) override;
  webm::Status OnFrame(const webm::FrameMetadata& metadata, webm::Reader* reader,
                       std::uint64_t* remaining) override;
  webm::Status OnCuePoint(const webm::ElementMetadata& metadata,
                          const webm::CuePoint& cue) override;

  // Stops Feed with `code`; the callback that stopped it runs again on the
  // next Feed and then continues (IsResuming).
  webm::Status Stop(int32_t code);
  bool IsResuming();
  webm::Status BeginBlock(const webm::ElementMetadata& metadata, const webm::Block& block,
                          bool keyframe, webm::Action* action);
  webm::Status EndBlock();
  // Records a key frame of a video track, read or walked, in the seek index.
  void NoteKeyFrame(int32_t trackIndex, int64_t time);
  // A block met by a cluster walk (`keyframe` as far as known at its begin).
  void NoteWalkedBlock(const webm::Block& block, bool keyframe);
  int32_t FindTrackIndex(uint64_t number) const;
  TrackMetadata* DescribeTrack(const webm::TrackEntry& entry, const Track& track) const;
  bool ScaleTimecode(int64_t timecode, int64_t* ns) const;
  // Logs the first empty block of the stream (the caller skips every one).
  void SkipEmptyBlock(const webm::ElementMetadata& metadata);
  // Records where the Cues element met while reading ends.
  void NoteCues(const webm::ElementMetadata& metadata);
  // Whether the reading has passed the whole Cues element, so that loading
  // them does not wait for a download.
  bool HaveTheCuesArrived() const;
  void LoadCues();
  int64_t WalkClusters(int64_t time);
  // Feeds `parser` from `position` until a callback stops it or it ends.
  webm::Status FeedFrom(webm::WebmParser* parser, uint64_t position, Mode mode);
  Result Reposition(uint64_t position);
  void DropPendingPacket();

  WebmIoReader m_reader;
  webm::WebmParser m_parser;
  WebmSeekIndex m_index;
  TrackedVector<Track*> m_tracks;  // owned; freed by the destructor
  Mode m_mode = Mode::Headers;
  bool m_stopped = false;  // a callback stopped Feed and runs again next time
  bool m_failed = false;
  bool m_loggedEmptyBlock = false;
  bool m_subtitlesOnly = false;
  int64_t m_subtitlesUntil = INT64_MAX;
  bool m_sawElement = false;
  bool m_sawEbml = false;
  bool m_docTypeOk = false;
  uint64_t m_timecodeScale = 1000000;
  bool m_hasDuration = false;
  int64_t m_duration = 0;
  int64_t m_segmentDataStart = -1;
  int64_t m_firstClusterPosition = -1;
  int64_t m_cuesPosition = -1;
  int64_t m_cuesEnd = -1;
  int64_t m_cuesExtent = -1;  // end of the Cues element at m_cuesPosition, once met
  bool m_cuesLoaded = false;
  int64_t m_readTime = INT64_MIN;  // the latest packet time handed out
  // The cluster being read.
  uint64_t m_clusterTimecode = 0;
  // The block being read; handed out once complete.
  ZemTrackedPtr<WebmPacket> m_building;
  ZemTrackedPtr<WebmPacket> m_ready;
  uint8_t* m_frameBytes = nullptr;  // Borrowed: the chunk of m_building being filled by OnFrame
  uint64_t m_frameSize = 0;
  uint64_t m_clusterPosition = 0;  // of the cluster being read or walked
  // After a seek to a key frame of this track (index; -1: none), its blocks
  // up to the first key frame are dropped: decoding starts at a key frame.
  int32_t m_awaitKeyFrame = -1;
  // Cluster walk.
  int64_t m_walkTarget = 0;
  int64_t m_walkBest = -1;
  int32_t m_walkGroupTrack = -1;  // the block of the block group being walked
  int64_t m_walkGroupTime = 0;
};

#include "demux/WebmDemuxer.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "demux/DemuxAllocationSites.h"
#include "demux/XiphLacing.h"
#include "vesk.h"

namespace {

// Positive codes with which callbacks stop libwebm's Feed.
constexpr int32_t kPacketReady = 1;
constexpr int32_t kHeadersDone = 2;
constexpr int32_t kRejected = 3;
constexpr int32_t kWalkDone = 4;
constexpr int32_t kCuesDone = 5;
constexpr int32_t kSubtitlesDone = 6;

// Track entries past this count are ignored; their blocks then match no track and are skipped.
constexpr uint32_t kMaxTracks = 64;

webm::Status Ok() { return webm::Status(webm::Status::kOkCompleted); }

// Packet reading has no use for the contents of these. Cues are read in Mode::Cues, which
// OnElementBegin handles before it asks here.
bool IsSkippedTopLevel(webm::Id id) {
  return id == webm::Id::kCues || id == webm::Id::kTags || id == webm::Id::kChapters;
}

// A block's header (track number, timecode, flags) takes at least 4 bytes: a
// block no larger has no frame. libwebm fails on it, which would end the
// reading; it is skipped instead, as the elements after it can be read.
constexpr uint64_t kSmallestBlockHeader = 4;

// The size is that of the body without the element's own header. A body of 5 bytes passes as
// non-empty: 4 bytes of block header and one of frame data.
bool IsEmptyBlock(const webm::ElementMetadata& metadata) {
  return (metadata.id == webm::Id::kSimpleBlock || metadata.id == webm::Id::kBlock) &&
         metadata.size != webm::kUnknownElementSize && metadata.size <= kSmallestBlockHeader;
}

const ZEM::LogChannel kLogChannel = {"_videoplayer", "Main"};

// The id is shown in log lines: what a damaged file puts there stays printable.
void CopyCodecId(const std::string& id, char* target, size_t capacity) {
  // One byte is kept for the terminator, so capacity must be at least 1. Longer ids are cut.
  const size_t length = std::min(id.size(), capacity - 1);
  for (size_t i = 0; i < length; ++i) {
    const char c = id[i];
    // Bytes from 0x80 up fail the test whether char is signed or not, so a two-byte UTF-8
    // character turns into two question marks.
    target[i] = c >= 0x20 && c < 0x7F ? c : '?';
  }
  target[length] = '\0';
}

// For an id not listed here the result points into `id` itself and lasts no longer than that
// string.
const char* CodecName(const std::string& id) {
  if (id == "V_VP8") return "VP8";
  if (id == "V_VP9") return "VP9";
  if (id == "V_AV1") return "AV1";
  if (id == "A_VORBIS") return "Vorbis";
  if (id == "A_OPUS") return "Opus";
  return id.c_str();
}

WebmDemuxer::Codec CodecOf(const std::string& id) {
  using Codec = WebmDemuxer::Codec;
  if (id == "V_VP8") return Codec::VP8;
  if (id == "V_VP9") return Codec::VP9;
  if (id == "V_AV1") return Codec::AV1;
  if (id == "A_VORBIS") return Codec::Vorbis;
  if (id == "A_OPUS") return Codec::Opus;
  if (id == "D_WEBVTT/SUBTITLES" || id == "D_WEBVTT/CAPTIONS" || id == "D_WEBVTT/DESCRIPTIONS") {
    return Codec::WebmWebVtt;
  }
  if (id == "S_TEXT/WEBVTT") return Codec::MatroskaWebVtt;
  if (id == "S_TEXT/UTF8") return Codec::PlainText;
  return Codec::Unknown;
}

bool IsSubtitleCodec(WebmDemuxer::Codec codec) {
  return codec == WebmDemuxer::Codec::WebmWebVtt || codec == WebmDemuxer::Codec::MatroskaWebVtt ||
         codec == WebmDemuxer::Codec::PlainText;
}

// A subtitle codec decides (ffmpeg writes WebVTT descriptions as a metadata
// track); otherwise the TrackType.
TrackType TypeOf(webm::TrackType type, WebmDemuxer::Codec codec) {
  if (IsSubtitleCodec(codec)) return TrackType::Subtitle;
  switch (type) {
    case webm::TrackType::kVideo:
      return TrackType::Video;
    case webm::TrackType::kAudio:
      return TrackType::Audio;
    case webm::TrackType::kSubtitle:
      return TrackType::Subtitle;
    default:
      return TrackType::Other;
  }
}

}  // namespace

// What is kept of one TrackEntry. The position in m_tracks is the track index that the queries
// take and packets carry; `number` is the file's own number, by which blocks and cue points refer
// to the track.
struct WebmDemuxer::Track : ZemTrackedObject {
  ~Track() {
    ZEMFreeWithTracking(codecPrivate);
    ZEMFreeWithTracking(info);
  }

  uint64_t number = 0;
  TrackKind kind = TrackKind::Other;
  TrackType type = TrackType::Other;  // as scripts see it: subtitles apart
  Codec codec = Codec::Unknown;
  char codecId[kCodecIdLength + 1] = {};
  VideoParams video;
  AudioParams audio;
  uint8_t* codecPrivate = nullptr;  // own tracked block
  // Stays 0 unless codecPrivate was allocated and filled.
  size_t codecPrivateSize = 0;
  TrackMetadata* info = nullptr;  // own tracked block; null when it could not be made
};

WebmDemuxer::WebmDemuxer(const WebmIo& io) : m_reader(io), m_tracks("WebmDemuxer::m_tracks") {}

WebmDemuxer::~WebmDemuxer() {
  DropPendingPacket();
  for (Track* track : m_tracks) delete track;
}

// ---------------------------------------------------------------------------
// Opening and track queries.

WebmDemuxer::Result WebmDemuxer::Open() {
  m_mode = Mode::Headers;
  webm::Status status = m_parser.Feed(this, &m_reader);
  bool reachedData = status.code == kHeadersDone;
  bool endedEarly = status.completed_ok() || status.code == webm::Status::kEndOfFile ||
                    status.code == webm::Status::kOkPartial;
  if (!(reachedData || endedEarly) || m_reader.HasFailed() || !m_docTypeOk || m_tracks.empty() ||
      m_timecodeScale == 0) {
    m_failed = true;
    return Result::kError;
  }
  m_mode = Mode::Packets;
  return Result::kOk;
}

bool WebmDemuxer::GetDuration(int64_t* duration) const {
  // On false *duration is left as the caller set it.
  if (!m_hasDuration) return false;
  *duration = m_duration;
  return true;
}

WebmDemuxer::TrackKind WebmDemuxer::GetTrackKind(uint32_t track) const {
  return track < m_tracks.size() ? m_tracks[track]->kind : TrackKind::Other;
}

bool WebmDemuxer::IsSubtitleTrack(uint32_t track) const {
  return track < m_tracks.size() && IsSubtitleCodec(m_tracks[track]->codec);
}

WebmDemuxer::Codec WebmDemuxer::GetTrackCodec(uint32_t track) const {
  return track < m_tracks.size() ? m_tracks[track]->codec : Codec::Unknown;
}

const char* WebmDemuxer::GetTrackCodecId(uint32_t track) const {
  return track < m_tracks.size() ? m_tracks[track]->codecId : "";
}

const TrackMetadata* WebmDemuxer::GetTrackMetadata(uint32_t track) const {
  return track < m_tracks.size() ? m_tracks[track]->info : nullptr;
}

bool WebmDemuxer::GetVideoParams(uint32_t track, VideoParams* params) const {
  *params = VideoParams();
  // The output was reset first, so a wrong index or kind leaves default values and not those of an
  // earlier call.
  if (track >= m_tracks.size() || m_tracks[track]->kind != TrackKind::Video) return false;
  *params = m_tracks[track]->video;
  return true;
}

bool WebmDemuxer::GetAudioParams(uint32_t track, AudioParams* params) const {
  *params = AudioParams();
  if (track >= m_tracks.size() || m_tracks[track]->kind != TrackKind::Audio) return false;
  *params = m_tracks[track]->audio;
  return true;
}

bool WebmDemuxer::GetCodecDataCount(uint32_t track, uint32_t* count) const {
  *count = 0;
  if (track >= m_tracks.size()) return false;
  const Track& t = *m_tracks[track];
  if (t.codecPrivate == nullptr) return false;
  if (t.codec == Codec::Vorbis)
    return xiph_lacing::CountPackets(t.codecPrivate, t.codecPrivateSize, count);
  *count = 1;
  return true;
}

bool WebmDemuxer::GetCodecData(uint32_t track, uint32_t index, const uint8_t** data,
                               size_t* length) const {
  *data = nullptr;
  *length = 0;
  if (track >= m_tracks.size()) return false;
  const Track& t = *m_tracks[track];
  if (t.codecPrivate == nullptr) return false;
  if (t.codec == Codec::Vorbis) {
    return xiph_lacing::GetPacket(t.codecPrivate, t.codecPrivateSize, index, data, length);
  }
  // The block of other codecs is item 0. The pointer goes straight into the track's own memory, so
  // it is valid as long as the demuxer and must not be freed by the caller.
  if (index != 0) return false;
  *data = t.codecPrivate;
  *length = t.codecPrivateSize;
  return true;
}

// ---------------------------------------------------------------------------
// Packets.

WebmDemuxer::Result WebmDemuxer::ReadPacket(WebmPacket** packet) {
  *packet = nullptr;
  if (m_failed) return Result::kError;
  m_mode = Mode::Packets;
  for (;;) {
    uint64_t before = m_reader.Position();
    webm::Status status = m_parser.Feed(this, &m_reader);
    if (status.code == kPacketReady) {
      *packet = m_ready.release();
      m_readTime = std::max(m_readTime, (*packet)->Timestamp());
      return Result::kPacket;
    }
    if (status.code == kSubtitlesDone) return Result::kEndOfStream;
    if (status.code == webm::Status::kOkPartial && m_reader.Position() != before) continue;
    if (!m_reader.HasFailed() &&
        (status.completed_ok() || status.code == webm::Status::kEndOfFile ||
         status.code == webm::Status::kOkPartial)) {
      return Result::kEndOfStream;
    }
    m_failed = true;
    return Result::kError;
  }
}

// Halts the feed in a way that can be continued. The flag marks that the next feed starts by
// repeating the callback that stopped: after kPacketReady the block's end callback runs a second
// time and must not produce a second packet.
webm::Status WebmDemuxer::Stop(int32_t code) {
  m_stopped = true;
  return webm::Status(code);
}

// Reads and clears the flag, so a callback may ask once per call; a second question would get
// false.
bool WebmDemuxer::IsResuming() {
  bool resuming = m_stopped;
  m_stopped = false;
  return resuming;
}

// The frame pointer goes too, as it points into the packet that was being built.
void WebmDemuxer::DropPendingPacket() {
  m_building.reset();
  m_ready.reset();
  m_frameBytes = nullptr;
  m_frameSize = 0;
}

// Maps the file's track number to the index in m_tracks, or -1. OnTrackEntry also uses it to
// refuse duplicate numbers.
int32_t WebmDemuxer::FindTrackIndex(uint64_t number) const {
  for (uint32_t i = 0; i < m_tracks.size(); ++i) {
    if (m_tracks[i]->number == number) return static_cast<int32_t>(i);
  }
  return -1;
}

// Turns ticks into nanoseconds: 1500 ticks at a scale of 1000000 give 1500000000 ns, or 1.5 s. The
// product is formed in 128 bits so that a result beyond int64_t is reported as false and does not
// wrap.
bool WebmDemuxer::ScaleTimecode(int64_t timecode, int64_t* ns) const {
  if (timecode < 0) timecode = 0;  // before the segment start: clamp
  __int128 scaled = static_cast<__int128>(timecode) * m_timecodeScale;
  if (scaled > std::numeric_limits<int64_t>::max()) return false;
  *ns = static_cast<int64_t>(scaled);
  return true;
}

webm::Status WebmDemuxer::BeginBlock(const webm::ElementMetadata& metadata,
                                     const webm::Block& block, bool keyframe,
                                     webm::Action* action) {
  *action = webm::Action::kSkip;
  if (m_mode != Mode::Packets) return Ok();
  m_building.reset();  // an unfinished block (cannot happen in a well-formed file)
  int32_t index = FindTrackIndex(block.track_number);
  if (index < 0 || block.num_frames <= 0) return Ok();  // unknown track: skipped
  if (m_subtitlesOnly && !IsSubtitleTrack(static_cast<uint32_t>(index))) return Ok();
  if (metadata.size == webm::kUnknownElementSize) {
    return webm::Status(webm::Status::kInvalidElementSize);
  }
  int64_t clusterTimecode = m_clusterTimecode > static_cast<uint64_t>(INT64_MAX / 2)
                                ? INT64_MAX / 2
                                : static_cast<int64_t>(m_clusterTimecode);
  int64_t timestamp;
  if (!ScaleTimecode(clusterTimecode + block.timecode, &timestamp)) {
    return webm::Status(webm::Status::kInvalidElementValue);
  }
  m_building = WebmPacket::Create(index, timestamp, metadata.position,
                                  static_cast<uint32_t>(block.num_frames), metadata.size);
  if (m_building == nullptr) return Ok();  // too large or no memory: the block is dropped
  m_building->SetKeyframe(keyframe);
  *action = webm::Action::kRead;
  return Ok();
}

webm::Status WebmDemuxer::OnSimpleBlockBegin(const webm::ElementMetadata& metadata,
                                             const webm::SimpleBlock& block, webm::Action* action) {
  if (m_mode == Mode::Walk) NoteWalkedBlock(block, block.is_key_frame);
  return BeginBlock(metadata, block, block.is_key_frame, action);
}

// A block in a block group is a key frame when the group references no
// other block, which is known only at the group's end.
webm::Status WebmDemuxer::OnBlockBegin(const webm::ElementMetadata& metadata,
                                       const webm::Block& block, webm::Action* action) {
  if (m_mode == Mode::Walk) NoteWalkedBlock(block, false);
  return BeginBlock(metadata, block, false, action);
}

void WebmDemuxer::NoteWalkedBlock(const webm::Block& block, bool keyframe) {
  m_walkGroupTrack = -1;
  const int32_t index = FindTrackIndex(block.track_number);
  int64_t time = 0;
  if (index < 0 || m_clusterTimecode > static_cast<uint64_t>(INT64_MAX / 2) ||
      !ScaleTimecode(static_cast<int64_t>(m_clusterTimecode) + block.timecode, &time)) {
    return;
  }
  if (keyframe) {
    NoteKeyFrame(index, time);
  } else {
    m_walkGroupTrack = index;
    m_walkGroupTime = time;
  }
}

void WebmDemuxer::NoteKeyFrame(int32_t trackIndex, int64_t time) {
  const Track* track = m_tracks[static_cast<size_t>(trackIndex)];
  if (track->kind == TrackKind::Video) m_index.AddKeyFrame(track->number, time, m_clusterPosition);
}

webm::Status WebmDemuxer::OnFrame(const webm::FrameMetadata& metadata, webm::Reader* reader,
                                  std::uint64_t* remaining) {
  if (m_building == nullptr) return Skip(reader, remaining);
  // m_frameBytes doubles as the marker of a frame in progress: it stays set when a read stops
  // midway, and the repeated call then goes on in the same chunk.
  if (m_frameBytes == nullptr) {  // a new frame (not a resumed one)
    m_frameBytes = m_building->AddChunk(metadata.size);
    m_frameSize = metadata.size;
    if (m_frameBytes == nullptr) return webm::Status(webm::Status::kInvalidElementSize);
  }
  while (*remaining > 0) {
    // Keeps the subtraction below from wrapping, which would put the write position outside the
    // chunk.
    if (*remaining > m_frameSize) return webm::Status(webm::Status::kInvalidElementSize);
    uint64_t got = 0;
    // Writes behind what has arrived: with a frame of 1000 bytes and 600 remaining, the next bytes
    // go to offset 400.
    webm::Status status = reader->Read(static_cast<size_t>(*remaining),
                                       m_frameBytes + (m_frameSize - *remaining), &got);
    *remaining -= got;
    // A partial read counts as ok and loops. Other results return with m_frameBytes still set and
    // `remaining` up to date, so the frame can be resumed.
    if (!status.ok()) return status;
  }
  m_frameBytes = nullptr;
  m_frameSize = 0;
  return Ok();
}

webm::Status WebmDemuxer::EndBlock() {
  if (IsResuming()) return Ok();  // the packet was handed out
  if (m_building == nullptr) return Ok();
  ZemTrackedPtr<WebmPacket> packet = std::move(m_building);
  m_frameBytes = nullptr;
  if (!packet->IsComplete()) return Ok();  // dropped here
  if (packet->IsKeyframe()) NoteKeyFrame(packet->Track(), packet->Timestamp());
  if (packet->Track() == m_awaitKeyFrame) {
    if (!packet->IsKeyframe()) return Ok();  // before the seek's key frame: dropped
    m_awaitKeyFrame = -1;
  }
  m_ready = std::move(packet);
  return Stop(kPacketReady);
}

webm::Status WebmDemuxer::OnSimpleBlockEnd(const webm::ElementMetadata&, const webm::SimpleBlock&) {
  return EndBlock();
}

webm::Status WebmDemuxer::OnBlockGroupEnd(const webm::ElementMetadata&,
                                          const webm::BlockGroup& group) {
  if (m_mode == Mode::Walk && m_walkGroupTrack >= 0 && group.references.empty()) {
    NoteKeyFrame(m_walkGroupTrack, m_walkGroupTime);
  }
  m_walkGroupTrack = -1;
  if (!m_stopped && m_building != nullptr) {
    m_building->SetKeyframe(group.references.empty());
    if (group.discard_padding.is_present()) {
      m_building->SetDiscardPadding(group.discard_padding.value());
    }
    int64_t duration = 0;
    if (group.duration.is_present() && group.duration.value() <= static_cast<uint64_t>(INT64_MAX) &&
        ScaleTimecode(static_cast<int64_t>(group.duration.value()), &duration)) {
      m_building->SetDuration(duration);
    }
    for (const auto& more : group.additions.value().block_mores) {
      const auto& data = more.value().data.value();
      if (more.value().id.value() == 1 && !data.empty()) {
        m_building->SetAlpha(data.data(), data.size());
        break;
      }
    }
  }
  return EndBlock();
}

// ---------------------------------------------------------------------------
// Header elements.

webm::Status WebmDemuxer::OnElementBegin(const webm::ElementMetadata& metadata,
                                         webm::Action* action) {
  *action = webm::Action::kRead;
  // The first element of the stream must be the EBML header, so data of another format is refused
  // at once and not searched for something that parses.
  if (m_mode == Mode::Headers && !m_sawElement) {
    m_sawElement = true;
    if (metadata.id != webm::Id::kEbml) return webm::Status(kRejected);  // not EBML
  }
  if (m_mode == Mode::Cues) {
    if (IsResuming()) return Ok();
    if (metadata.id == webm::Id::kCues && m_cuesEnd < 0) {
      // Without a size there is no telling where the Cues end, so none of them are read.
      if (metadata.size == webm::kUnknownElementSize) return Stop(kCuesDone);
      // A Cues element at byte 10000 with a 12-byte header and a 500-byte body ends at 10512; an
      // element starting there stops the feed.
      m_cuesEnd = static_cast<int64_t>(metadata.position + metadata.header_size + metadata.size);
      return Ok();
    }
    // Stops when the noted position holds something other than Cues, and once the Cues are over,
    // so that parsing does not run on into what follows them.
    if (m_cuesEnd < 0 || metadata.position >= static_cast<uint64_t>(m_cuesEnd)) {
      return Stop(kCuesDone);
    }
    return Ok();
  }
  if (m_mode == Mode::Packets && IsEmptyBlock(metadata)) {
    SkipEmptyBlock(metadata);
    *action = webm::Action::kSkip;
    return Ok();
  }
  if (IsSkippedTopLevel(metadata.id)) {
    if (metadata.id == webm::Id::kCues) {
      NoteCues(metadata);
      // The Cues follow the clusters they index: a walk ends here rather
      // than wait for them to download.
      if (m_mode == Mode::Walk) return Stop(kWalkDone);
    }
    *action = webm::Action::kSkip;
  }
  return Ok();
}

void WebmDemuxer::SkipEmptyBlock(const webm::ElementMetadata& metadata) {
  if (m_loggedEmptyBlock) return;
  m_loggedEmptyBlock = true;
  ZEM::LogFuncChannel(kLogChannel, 0, 0,
                      "WebmDemuxer: skipped an empty block at byte %" PRIu64
                      " (later ones are skipped unlogged)",
                      metadata.position);
}

void WebmDemuxer::NoteCues(const webm::ElementMetadata& metadata) {
  // A position already taken from the SeekHead is kept. Otherwise the first Cues element met sets
  // it.
  if (m_cuesPosition < 0) m_cuesPosition = static_cast<int64_t>(metadata.position);
  // The extent is set once, and just for the element at the noted position, because that is the
  // one LoadCues will read.
  if (m_cuesExtent >= 0 || metadata.position != static_cast<uint64_t>(m_cuesPosition)) return;
  uint64_t body = metadata.size == webm::kUnknownElementSize ? 0 : metadata.size;
  m_cuesExtent = static_cast<int64_t>(metadata.position + metadata.header_size + body);
}

// A position from the SeekHead is not enough: the Cues element itself must have been met, and the
// reader must have got past its end. Until then SeekTrack walks the clusters, so loading cues does
// not wait for a download.
bool WebmDemuxer::HaveTheCuesArrived() const {
  return m_cuesExtent >= 0 && m_reader.Reached() >= static_cast<uint64_t>(m_cuesExtent);
}

webm::Status WebmDemuxer::OnEbml(const webm::ElementMetadata&, const webm::Ebml& ebml) {
  // The first EBML header decides.
  if (m_mode != Mode::Headers || m_sawEbml) return Ok();
  m_sawEbml = true;
  // A general Matroska file, with DocType "matroska", is rejected as well.
  m_docTypeOk = ebml.doc_type.value() == "webm";
  return m_docTypeOk ? Ok() : webm::Status(kRejected);
}

webm::Status WebmDemuxer::OnSegmentBegin(const webm::ElementMetadata& metadata,
                                         webm::Action* action) {
  *action = webm::Action::kRead;
  if (m_mode != Mode::Headers) return Ok();
  if (!m_docTypeOk) return webm::Status(kRejected);
  if (m_segmentDataStart < 0) {
    // Positions in the SeekHead and the Cues count from the start of the segment's body. With the
    // segment at byte 40 and a 12-byte header this is 52, so a stored position of 1000 means byte
    // 1052.
    m_segmentDataStart = static_cast<int64_t>(metadata.position + metadata.header_size);
  }
  return Ok();
}

webm::Status WebmDemuxer::OnSeek(const webm::ElementMetadata&, const webm::Seek& seek) {
  if (m_mode != Mode::Headers || m_segmentDataStart < 0) return Ok();
  // The first usable entry for the Cues wins; positions of INT32_MAX or more are ignored.
  if (seek.id.value() == webm::Id::kCues && seek.position.is_present() && m_cuesPosition < 0 &&
      seek.position.value() < static_cast<uint64_t>(INT32_MAX)) {
    m_cuesPosition = m_segmentDataStart + static_cast<int64_t>(seek.position.value());
  }
  return Ok();
}

webm::Status WebmDemuxer::OnInfo(const webm::ElementMetadata&, const webm::Info& info) {
  if (m_mode != Mode::Headers) return Ok();
  m_timecodeScale = info.timecode_scale.value();
  // With a scale of 0 every timestamp would come out as 0.
  if (m_timecodeScale == 0) return webm::Status(kRejected);
  m_hasDuration = false;
  if (info.duration.is_present()) {
    // The duration is a floating-point count of ticks: 12345.0 at a scale of 1000000 is 12.345 s.
    double ns = info.duration.value() * static_cast<double>(m_timecodeScale);
    // The bound lies just below the int64_t maximum, so the cast is defined. For NaN, infinity, a
    // negative or a larger value the file counts as having no duration.
    if (std::isfinite(ns) && ns >= 0 && ns < 9.2e18) {
      m_duration = static_cast<int64_t>(ns);
      m_hasDuration = true;
    }
  }
  return Ok();
}

webm::Status WebmDemuxer::OnTrackEntry(const webm::ElementMetadata&,
                                       const webm::TrackEntry& entry) {
  if (m_mode != Mode::Headers || m_tracks.size() >= kMaxTracks) return Ok();
  uint64_t number = entry.track_number.value();
  if (number == 0 || FindTrackIndex(number) >= 0) return Ok();
  ZemTrackedPtr<Track> track(ZemNewTracked<Track>(demux_sites::kTrackTag, demux_sites::kDemuxerFile,
                                                  demux_sites::kTrackSite));
  if (track == nullptr) return Ok();
  track->number = number;
  switch (entry.track_type.value()) {
    case webm::TrackType::kVideo:
      track->kind = TrackKind::Video;
      break;
    case webm::TrackType::kAudio:
      track->kind = TrackKind::Audio;
      break;
    default:
      track->kind = TrackKind::Other;
      break;
  }
  const std::string& id = entry.codec_id.value();
  track->codec = CodecOf(id);
  // A subtitle codec in a video or audio track is no picture or sound.
  if (IsSubtitleCodec(track->codec)) track->kind = TrackKind::Other;
  CopyCodecId(id, track->codecId, sizeof track->codecId);
  const webm::Video& video = entry.video.value();
  auto to32 = [](uint64_t v) { return v > UINT32_MAX ? 0u : static_cast<uint32_t>(v); };
  track->video.width = to32(video.pixel_width.value());
  track->video.height = to32(video.pixel_height.value());
  track->video.alphaMode = video.alpha_mode.value();
  const webm::Audio& audio = entry.audio.value();
  track->audio.rate = audio.sampling_frequency.value();
  track->audio.channels = to32(audio.channels.value());
  track->audio.depth = to32(audio.bit_depth.value());
  track->audio.codecDelay = entry.codec_delay.value();
  track->audio.seekPreRoll = entry.seek_pre_roll.value();
  const std::vector<uint8_t>& priv = entry.codec_private.value();
  if (!priv.empty() && priv.size() <= UINT32_MAX) {
    track->codecPrivate = static_cast<uint8_t*>(
        ZEMMallocWithTracking(static_cast<uint32_t>(priv.size()), demux_sites::kCodecPrivateTag,
                              demux_sites::kDemuxerFile, demux_sites::kCodecPrivateSite));
    if (track->codecPrivate != nullptr) {
      std::memcpy(track->codecPrivate, priv.data(), priv.size());
      track->codecPrivateSize = priv.size();
    }
  }
  track->type = TypeOf(entry.track_type.value(), track->codec);
  track->info = DescribeTrack(entry, *track);
  try {
    m_tracks.push_back(track.get());
    (void)track.release();  // m_tracks owns it now
  } catch (const std::exception&) {
    // Not kept: freed when `track` goes.
  }
  return Ok();
}

// The record scripts see. A Language element that is absent counts as
// undetermined (libwebm's own default would be "eng"). The rate is left to
// the caller, which knows what the decoder makes of it.
TrackMetadata* WebmDemuxer::DescribeTrack(const webm::TrackEntry& entry, const Track& track) const {
  const char* language = entry.language.is_present() ? entry.language.value().c_str() : "und";
  const char* name = entry.name.is_present() ? entry.name.value().c_str() : "";
  TrackMetadata* info =
      TrackMetadata::Allocate({CodecName(entry.codec_id.value()), language, name});
  if (info == nullptr) return nullptr;
  info->type = track.type;
  for (const Track* earlier : m_tracks) {
    if (earlier->type == track.type) ++info->index;
  }
  info->isDefault = entry.is_default.value();
  if (info->type == TrackType::Video) {
    info->width = track.video.width;
    info->height = track.video.height;
    info->hasAlpha = track.video.alphaMode != 0;
  }
  if (info->type == TrackType::Audio) info->channels = track.audio.channels;
  return info;
}

// ---------------------------------------------------------------------------
// Clusters and seeking.

webm::Status WebmDemuxer::OnClusterBegin(const webm::ElementMetadata& metadata,
                                         const webm::Cluster& cluster, webm::Action* action) {
  *action = webm::Action::kRead;
  bool resuming = IsResuming();
  if (m_mode == Mode::Headers) {
    if (m_firstClusterPosition < 0)
      m_firstClusterPosition = static_cast<int64_t>(metadata.position);
    return Stop(kHeadersDone);
  }
  if (m_mode == Mode::Cues) return Stop(kCuesDone);
  m_clusterTimecode = cluster.timecode.value();
  m_clusterPosition = metadata.position;
  int64_t clusterTime = 0;
  if (m_clusterTimecode <= static_cast<uint64_t>(INT64_MAX) &&
      ScaleTimecode(static_cast<int64_t>(m_clusterTimecode), &clusterTime)) {
    m_index.AddCluster(metadata.position, clusterTime);
  } else {
    clusterTime = INT64_MAX;
  }
  if (m_mode == Mode::Packets && m_subtitlesOnly && clusterTime > m_subtitlesUntil) {
    return Stop(kSubtitlesDone);  // stays stopped: a reposition follows
  }
  if (m_mode != Mode::Walk || resuming) return Ok();
  if (clusterTime > m_walkTarget) return Stop(kWalkDone);
  m_walkBest = static_cast<int64_t>(metadata.position);
  if (metadata.size == webm::kUnknownElementSize) return Stop(kWalkDone);  // cannot skip it
  // The cluster the reading has got to, and the target read: skipping it
  // would wait for bytes a download may not have delivered yet.
  uint64_t end = metadata.position + metadata.header_size + metadata.size;
  if (end >= m_reader.Reached() && m_walkTarget <= m_readTime) return Stop(kWalkDone);
  return Ok();  // read on: the blocks' headers show where key frames are
}

webm::Status WebmDemuxer::OnCuePoint(const webm::ElementMetadata&, const webm::CuePoint& cue) {
  if (m_mode != Mode::Cues || m_segmentDataStart < 0) return Ok();
  uint64_t time = cue.time.value();
  int64_t ns;
  if (time > static_cast<uint64_t>(INT64_MAX) || !ScaleTimecode(static_cast<int64_t>(time), &ns)) {
    return Ok();
  }
  for (const auto& positions : cue.cue_track_positions) {
    const webm::CueTrackPositions& p = positions.value();
    uint64_t position = static_cast<uint64_t>(m_segmentDataStart) + p.cluster_position.value();
    if (!p.cluster_position.is_present() ||
        position < static_cast<uint64_t>(m_firstClusterPosition) ||
        position > static_cast<uint64_t>(INT32_MAX)) {
      continue;
    }
    m_index.AddCue(p.track.value(), ns, position);
  }
  return Ok();
}

// Runs a separate parser from `position` in the given mode. It leaves m_reader wherever the feed
// stopped, so m_parser must not be fed again before Reposition.
webm::Status WebmDemuxer::FeedFrom(webm::WebmParser* parser, uint64_t position, Mode mode) {
  if (!m_reader.SeekTo(position)) return webm::Status(WebmIoReader::kStreamError);
  // Tells libwebm that the reader has jumped, so that it accepts starting inside the segment.
  parser->DidSeek();
  m_stopped = false;
  m_mode = mode;
  webm::Status status = parser->Feed(this, &m_reader);
  // The separate parser is not fed again, so no callback will be repeated. A flag left set would
  // be taken by m_parser's next callback as its own.
  m_stopped = false;
  m_mode = Mode::Packets;
  return status;
}

void WebmDemuxer::LoadCues() {
  // Set before the attempt: cues are loaded at most once, even when that fails. Entries read
  // before an error stay in the index.
  m_cuesLoaded = true;
  if (m_cuesPosition < 0) return;
  webm::WebmParser parser;
  m_cuesEnd = -1;
  FeedFrom(&parser, static_cast<uint64_t>(m_cuesPosition), Mode::Cues);
}

// Finds the last cluster at or before `time` by skipping from cluster to cluster, or returns -1 if
// there is none. It starts at the first cluster unless the index supplies a better place.
int64_t WebmDemuxer::WalkClusters(int64_t time) {
  uint64_t start = static_cast<uint64_t>(m_firstClusterPosition);
  int64_t startTime = 0;
  m_index.FindCluster(time, &start, &startTime);
  webm::WebmParser parser;
  m_walkTarget = time;
  m_walkBest = -1;
  FeedFrom(&parser, start, Mode::Walk);
  return m_walkBest;
}

void WebmDemuxer::SetSubtitlesOnly(bool only, int64_t until) {
  m_subtitlesOnly = only;
  m_subtitlesUntil = until;
}

WebmDemuxer::Result WebmDemuxer::Reposition(uint64_t position) {
  m_subtitlesOnly = false;
  DropPendingPacket();
  m_awaitKeyFrame = -1;
  m_stopped = false;
  m_mode = Mode::Packets;
  if (!m_reader.SeekTo(position)) {
    m_failed = true;
    return Result::kError;
  }
  m_parser.DidSeek();
  return Result::kOk;
}

WebmDemuxer::Result WebmDemuxer::SeekTrack(int32_t track, int64_t time) {
  if (m_failed || m_firstClusterPosition < 0) return m_failed ? Result::kError : Result::kOk;
  if (!m_cuesLoaded && HaveTheCuesArrived()) LoadCues();
  const Track* seekTrack =
      track >= 0 && static_cast<uint32_t>(track) < m_tracks.size() ? m_tracks[track] : nullptr;
  const bool video = seekTrack != nullptr && seekTrack->kind == TrackKind::Video;
  int64_t position = seekTrack != nullptr ? m_index.FindCue(seekTrack->number, time) : -1;
  if (position < 0 && !m_reader.HasFailed()) {
    const int64_t walked = WalkClusters(time);
    position = video ? m_index.FindKeyFrame(seekTrack->number, time) : walked;
  }
  if (position < 0) position = m_firstClusterPosition;
  if (m_reader.HasFailed()) {
    m_failed = true;
    return Result::kError;
  }
  const Result result = Reposition(static_cast<uint64_t>(position));
  if (video && m_index.HasKeyFrames(seekTrack->number)) m_awaitKeyFrame = track;
  return result;
}

WebmDemuxer::Result WebmDemuxer::Rewind() {
  if (m_failed) return Result::kError;
  // A file without clusters has no packets to return to, so this succeeds without moving the
  // reader.
  if (m_firstClusterPosition < 0) return Result::kOk;
  return Reposition(static_cast<uint64_t>(m_firstClusterPosition));
}

#include "demux/WebMParser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "ZemStream.h"
#include "demux/DemuxAllocationSites.h"
#include "demux/StreamClaim.h"
#include "demux/SubtitleCueParser.h"
#include "demux/WebMFrame.h"
#include "media/CodecHeaderFormat.h"
#include "media/MediaTime.h"
#include "vesk.h"

WebMParser::WebMParser(IZemStream* stream, int32_t flags, int32_t audioTrackIndex, bool loop)
    : m_metadataMutex("WebMParser", "m_metadataMutex", 0),
      m_downloadedMediaTimeMutex("WebMParser", "m_downloadedMediaTimeMutex", 100),
      m_stream(stream),
      m_readWatch(stream),
      m_audioTrackIndex(audioTrackIndex),
      m_loop(loop),
      m_flags(flags),
      m_seekMutex("WebMParser", "m_seekMutex", 0),
      m_packets("WebMParser::m_packets"),
      m_tracks("WebMParser::m_tracks") {
  if (flags & ParserFlags_Video) {
    uint32_t limit = (flags & ParserFlags_Audio) ? kVideoLimitWithAudio : kVideoLimitAlone;
    m_videoQueue.reset(ZemNewTracked<TrackedQueue<VideoPacketQueue>>(
        demux_sites::kVideoQueueTag, demux_sites::kParserFile, demux_sites::kVideoQueueSite,
        CountLimit{limit}));
  }
  if (flags & ParserFlags_Audio) {
    m_audioQueue.reset(ZemNewTracked<TrackedQueue<AudioPacketQueue>>(
        demux_sites::kAudioQueueTag, demux_sites::kParserFile, demux_sites::kAudioQueueSite,
        SpanLimit{kAudioSpanLimit}));
  }
  m_thread = ZemThread(&WebMParser::ReadThread, this, "WebM reader");
  if (m_thread.IsJoinable()) {
    m_threadStarted.Wait();
  } else {
    m_error = ParserError::kInvalidMetadata;  // no reader: the stream can never be opened
  }
}

WebMParser::~WebMParser() {
  m_stop = true;
  CloseQueues();
  m_readerWake.Notify();
  StreamClaim::WakeWaiters();  // the reader may wait for the stream's claim
  m_thread.Join();
  // The queued frames go with the queues, before the packets they may borrow.
  m_audioQueue.reset();
  m_videoQueue.reset();
  for (WebmPacket* packet : m_packets) delete packet;
  m_context.reset();
  m_packets.clear();
  for (TrackMetadata* track : m_tracks) ZEMFreeWithTracking(track);
  m_tracks.clear();
}

const VideoMetadata* WebMParser::GetVideoMetadata() {
  ZemScopedLock lock(m_metadataMutex);
  return &m_videoMetadata;
}

const AudioMetadata* WebMParser::GetAudioMetadata() {
  ZemScopedLock lock(m_metadataMutex);
  return &m_audioMetadata;
}

uint32_t WebMParser::GetTrackCount() {
  ZemScopedLock lock(m_metadataMutex);
  return static_cast<uint32_t>(m_tracks.size());
}

const TrackMetadata* WebMParser::GetTrackMetadata(uint32_t index) {
  ZemScopedLock lock(m_metadataMutex);
  return index < m_tracks.size() ? m_tracks[index] : nullptr;
}

void WebMParser::CloseQueues() {
  if (m_audioQueue != nullptr) m_audioQueue->SetFinished();
  if (m_videoQueue != nullptr) m_videoQueue->SetFinished();
}

int64_t WebMParser::GetDownloadedMediaTime() {
  ZemScopedLock lock(m_downloadedMediaTimeMutex);
  return m_downloadedMediaTime;
}

void WebMParser::SetDownloadedMediaTime(int64_t time) {
  ZemScopedLock lock(m_downloadedMediaTimeMutex);
  m_downloadedMediaTime = time;
}

void WebMParser::Seek(int64_t target) { SeekTo(target, SeekKind::kExact); }

void WebMParser::SeekToKeyFrame(int64_t target) { SeekTo(target, SeekKind::kKeyFrame); }

void WebMParser::SeekAudio(int64_t target) { SeekTo(target, SeekKind::kAudio); }

bool WebMParser::SwitchAudioTrack(int32_t n, int64_t target) {
  if (!m_metadataReady.load() || m_audioTrack == -1) return false;
  const int32_t track = NthTrack(WebmDemuxer::TrackKind::Audio, n);
  if (track == -1 || !IsDecodableAudio(track)) return false;
  {
    // The track table is fixed once open, so it is read here while the
    // reader reads on; the reader takes the new track with the seek.
    ZemScopedLock lock(m_metadataMutex);
    PopulateAudioMetadata(track);
    m_audioTrack = track;
  }
  {
    ZemScopedLock lock(m_seekMutex);
    m_seekNewAudioTrack = true;
  }
  SeekAudio(target);
  return true;
}

bool WebMParser::IsDecodableAudio(int32_t track) const {
  const WebmDemuxer::Codec codec = m_context->GetTrackCodec(static_cast<uint32_t>(track));
  return codec == WebmDemuxer::Codec::Vorbis || codec == WebmDemuxer::Codec::Opus;
}

void WebMParser::SeekTo(int64_t target, SeekKind kind) {
  // Negative targets would collide with "none" (-1) and precede every packet.
  if (target < 0) target = 0;
  ZemScopedLock lock(m_seekMutex);
  // A seek of both streams still pending stays one: the video queue is
  // flushed already.
  if (kind == SeekKind::kAudio && m_seekTarget.load() != -1) kind = m_seekKind;
  m_seekTarget = target;
  m_seekKind = kind;
  ++m_seekCount;
  const bool audioOnly = kind == SeekKind::kAudio;
  if (m_audioQueue != nullptr) m_audioQueue->Flush();
  if (m_videoQueue != nullptr && !audioOnly) m_videoQueue->Flush();
  if (m_readerEnded) {
    // Nobody reads on: the decoders get the markers and then the end. The
    // queues were just emptied, so these pushes do not wait.
    PushMarkers(target, m_seekCount, audioOnly);
    CloseQueues();
  }
  m_readerWake.Notify();
}

void WebMParser::SetProgressSignal(ZemEvent* signal) {
  m_readWatch.SetProgressSignal(signal);
  if (m_audioQueue != nullptr) m_audioQueue->SetProgressSignal(signal);
  if (m_videoQueue != nullptr) m_videoQueue->SetProgressSignal(signal);
}

uint32_t WebMParser::GetSeekCount() {
  ZemScopedLock lock(m_seekMutex);
  return m_seekCount;
}

IVideoContainerParser::AudioPacketQueue* WebMParser::GetAudioPacketQueue() {
  return (m_flags & ParserFlags_Audio) && m_audioTrack != -1 ? m_audioQueue.get() : nullptr;
}

IVideoContainerParser::VideoPacketQueue* WebMParser::GetVideoPacketQueue() {
  return (m_flags & ParserFlags_Video) && m_videoTrack != -1 ? m_videoQueue.get() : nullptr;
}

// ---------------------------------------------------------------------------
// Opening.

void WebMParser::ReadThread() {
  tmTaskletZone zone(2, "WebMParser::ReadThread");
  StreamClaim claim(m_stream);  // held until the reader ends
  if (!Open(claim)) {
    m_readWatch.Notify();  // the metadata will never be ready
    return;
  }
  m_readWatch.Notify();  // the metadata is ready
  ReadState state;
  RunPacketLoop(state);
  DropHeld(state);
  ZemScopedLock lock(m_seekMutex);
  m_readerEnded = true;  // from here on Seek answers with markers itself
  FinishQueues_Locked(state);
}

bool WebMParser::Open(StreamClaim& claim) {
  ZemScopedLock lock(m_metadataMutex);
  m_threadStarted.Signal();
  if (!claim.Acquire(m_stop)) return false;  // destroyed while another reader had the stream
  RewindStream();
  m_context.reset(ZemNewTracked<WebmDemuxer>(demux_sites::kDemuxerTag, demux_sites::kParserFile,
                                             demux_sites::kDemuxerSite, m_readWatch.MakeIo()));
  if (m_context == nullptr || m_context->Open() != WebmDemuxer::Result::kOk) {
    m_context.reset();
    m_error = ParserError::kInvalidMetadata;
    return false;
  }
  int64_t duration = 0;
  m_context->GetDuration(&duration);
  m_duration = duration;
  if (duration > 0) m_passes.SetFirstPassLength(duration);
  m_videoTrack = FindTrack(WebmDemuxer::TrackKind::Video, 0);
  PopulateVideoMetadata(m_videoTrack);
  int32_t audio = FindTrack(WebmDemuxer::TrackKind::Audio, m_audioTrackIndex);
  // Only Vorbis and Opus can be decoded: another codec plays as if there
  // were no audio, which is logged when the audio was to be played.
  if (audio != -1 && !IsDecodableAudio(audio)) {
    if (m_flags & ParserFlags_Audio) LogUnsupportedAudio(audio);
    audio = -1;
  }
  m_audioTrack = audio;
  PopulateAudioMetadata(m_audioTrack);
  CopyTrackMetadata();
  NoteSubtitleTracks();
  if (m_audioTrack == -1 && m_videoQueue != nullptr) {
    m_videoQueue->SetLimit(CountLimit{kVideoLimitAlone});
  }
  lock.Release();
  m_metadataReady = true;
  return true;
}

void WebMParser::LogUnsupportedAudio(int32_t track) {
  static const ZEM::LogChannel kLogChannel = {"_videoplayer", "Main"};
  ZEM::LogFuncChannel(kLogChannel, 0, 0,
                      "WebMParser: audio codec %s is not supported; playing without sound",
                      m_context->GetTrackCodecId(static_cast<uint32_t>(track)));
}

// A stream that an earlier reader has read (the same stream object given to a
// new player) is played from its start. A stream that cannot seek back is read
// from where it stands.
void WebMParser::RewindStream() {
  if (m_stream->Tell() != 0) m_stream->Seek(0, 0);
}

int32_t WebMParser::FindTrack(WebmDemuxer::TrackKind kind, int32_t n) const {
  const int32_t nth = NthTrack(kind, n);
  return nth != -1 ? nth : NthTrack(kind, 0);
}

int32_t WebMParser::NthTrack(WebmDemuxer::TrackKind kind, int32_t n) const {
  if (n < 0) return -1;
  int32_t seen = 0;
  for (uint32_t track = 0; track < m_context->GetTrackCount(); ++track) {
    if (m_context->GetTrackKind(track) != kind) continue;
    if (seen++ == n) return static_cast<int32_t>(track);
  }
  return -1;
}

void WebMParser::PopulateVideoMetadata(int32_t track) {
  m_videoMetadata = VideoMetadata();
  if (track == -1) return;
  switch (m_context->GetTrackCodec(static_cast<uint32_t>(track))) {
    case WebmDemuxer::Codec::VP8:
      m_videoMetadata.codec = VideoCodec::VP8;
      break;
    case WebmDemuxer::Codec::VP9:
      m_videoMetadata.codec = VideoCodec::VP9;
      break;
    case WebmDemuxer::Codec::AV1:
      m_videoMetadata.codec = VideoCodec::AV1;
      break;
    default:
      m_videoMetadata.codec = VideoCodec::None;
      break;
  }
  WebmDemuxer::VideoParams params;
  m_context->GetVideoParams(static_cast<uint32_t>(track), &params);
  m_videoMetadata.width = params.width;
  m_videoMetadata.height = params.height;
  m_videoMetadata.hasAlpha = params.alphaMode != 0;
}

namespace {

// The rate truncated toward zero; 0 when it is not a representable number.
int32_t TruncateRate(double rate) {
  if (!std::isfinite(rate) || rate <= -2147483649.0 || rate >= 2147483648.0) return 0;
  return static_cast<int32_t>(rate);
}

// The rate the decoder puts out: Opus always decodes at 48 kHz, whatever
// rate the track states.
int32_t OutputRate(WebmDemuxer::Codec codec, double stated) {
  return codec == WebmDemuxer::Codec::Opus ? WebMParser::kOpusRate : TruncateRate(stated);
}

}  // namespace

// What plays is the codec header's format: where the header can be read, its
// channel count and rate replace the container's.
void WebMParser::TakeHeaderFormat(uint32_t track, TrackMetadata* info) const {
  const uint8_t* header = nullptr;
  size_t size = 0;
  if (!m_context->GetCodecData(track, 0, &header, &size)) return;
  CodecHeaderFormat format;
  const WebmDemuxer::Codec codec = m_context->GetTrackCodec(track);
  const bool read =
      codec == WebmDemuxer::Codec::Vorbis ? ReadVorbisHeaderFormat(header, size, &format)
      : codec == WebmDemuxer::Codec::Opus ? ReadOpusHeaderFormat(header, size, &format)
                                          : false;
  if (!read) return;
  info->channels = format.channels;
  info->sampleRate = format.sampleRate;
}

// A record that cannot be copied is left out (the list is then shorter).
void WebMParser::CopyTrackMetadata() {
  for (uint32_t track = 0; track < m_context->GetTrackCount(); ++track) {
    const TrackMetadata* info = m_context->GetTrackMetadata(track);
    TrackMetadata* copy = info != nullptr ? TrackMetadata::Copy(*info) : nullptr;
    if (copy == nullptr) continue;
    WebmDemuxer::AudioParams params;
    if (m_context->GetAudioParams(track, &params)) {
      copy->sampleRate = OutputRate(m_context->GetTrackCodec(track), params.rate);
      TakeHeaderFormat(track, copy);
    }
    try {
      m_tracks.push_back(copy);
    } catch (const std::exception&) {
      ZEMFreeWithTracking(copy);
    }
  }
}

void WebMParser::PopulateAudioMetadata(int32_t track) {
  m_audioMetadata = AudioMetadata();
  m_audioPreRoll = 0;
  if (track == -1) return;
  auto index = static_cast<uint32_t>(track);
  const WebmDemuxer::Codec codec = m_context->GetTrackCodec(index);
  if (codec == WebmDemuxer::Codec::Vorbis) m_audioMetadata.codec = AudioCodec::Vorbis;
  if (codec == WebmDemuxer::Codec::Opus) m_audioMetadata.codec = AudioCodec::Opus;
  WebmDemuxer::AudioParams params;
  m_context->GetAudioParams(index, &params);
  m_audioMetadata.channels = params.channels;
  m_audioMetadata.bitsPerSample = params.depth;
  m_audioMetadata.sampleRate = OutputRate(codec, params.rate);
  m_audioMetadata.codecDelay = static_cast<int64_t>(
      std::min<uint64_t>(params.codecDelay, static_cast<uint64_t>(kMaxCodecDelay)));
  // Only an audio track that is read needs its pre-roll.
  if (codec == WebmDemuxer::Codec::Opus && (m_flags & ParserFlags_Audio)) {
    m_audioPreRoll = static_cast<int64_t>(
        std::min<uint64_t>(params.seekPreRoll, static_cast<uint64_t>(kMaxSeekPreRoll)));
  }
  uint32_t count = 0;
  if (!m_context->GetCodecDataCount(index, &count) || count > 3) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* data = nullptr;
    size_t length = 0;
    if (!m_context->GetCodecData(index, i, &data, &length) || length > UINT32_MAX) continue;
    CodecInitializationData& blob = m_audioMetadata.setupData[i];
    auto* copy = static_cast<uint8_t*>(
        ZEMMallocWithTracking(static_cast<uint32_t>(length), demux_sites::kSetupDataTag,
                              demux_sites::kParserFile, demux_sites::kSetupDataSite));
    if (copy == nullptr) {
      blob.Clear();
      continue;
    }
    if (length != 0) std::memcpy(copy, data, length);
    if (copy != blob.data) ZEMFreeWithTracking(blob.data);
    blob.data = copy;
    blob.size = static_cast<uint32_t>(length);
  }
}

// ---------------------------------------------------------------------------
// Packet loop.

void WebMParser::RunPacketLoop(ReadState& state) {
  state.recording = m_loop;
  while (!m_stop) {
    if (m_seekTarget.load() != -1) {
      if (!PerformSeek(state)) return;
      continue;
    }
    if (state.replaying) {
      ReplayNext(state);
      continue;
    }
    WebmPacket* packet = nullptr;
    WebmDemuxer::Result result = m_context->ReadPacket(&packet);
    if (result == WebmDemuxer::Result::kError) {
      // Also in loop mode: a replay of the part read would run for ever with
      // the error latched; ending lets playback finish with it reported.
      m_error = ParserError::kCorrupt;
      return;
    }
    if (result == WebmDemuxer::Result::kEndOfStream) {
      if (!HandleEndOfStream(state)) return;
      continue;
    }
    if (packet != nullptr && !TakeSubtitle(packet, state.offset, true, state)) {
      Dispatch(packet, state.offset, true, state);
    }
  }
}

bool WebMParser::PerformSeek(ReadState& state) {
  ZemScopedLock lock(m_seekMutex);
  int64_t target = m_seekTarget.load();
  uint32_t seekNumber = m_seekCount;
  const bool toKeyFrame = m_seekKind == SeekKind::kKeyFrame;
  const bool audioOnly = m_seekKind == SeekKind::kAudio;
  const bool newAudioTrack = m_seekNewAudioTrack;
  m_seekNewAudioTrack = false;
  lock.Release();  // the library's seek may read the stream for long
  // An Opus decoder needs the audio of the pre-roll before the target to
  // converge: reading starts that much earlier (those packets are preroll).
  // A seek to the key frame reads from the key frame on, none of it preroll.
  const int64_t passOffset =
      m_loop ? m_passes.SeekTo(target, m_loopStart.load()).offset : int64_t{0};
  const int64_t inFile = target - passOffset;
  const int64_t readFrom = toKeyFrame ? inFile : inFile - std::min(inFile, m_audioPreRoll.load());
  // The recorded pass holds the old audio track's packets: the passes come
  // from the stream from here on. (Its packets stay: replayed frames still
  // queued refer to them.)
  if (newAudioTrack) state.replaying = false;
  // A seek of the audio alone leaves the pictures, and the cues, going on.
  if (!audioOnly && !ReadSubtitlesBefore(inFile, passOffset, seekNumber, state)) {
    m_error = ParserError::kCorrupt;
    return false;
  }
  if (state.replaying) {
    state.replayIndex = FindReplayStart(readFrom);
    state.replayOffset = passOffset;
  } else {
    state.recording = false;  // the recorded pass would have a gap or a repeat
    int32_t track = m_videoTrack != -1 ? m_videoTrack : m_audioTrack.load();
    if (m_context->SeekTrack(track, readFrom) != WebmDemuxer::Result::kOk) {
      m_error = ParserError::kCorrupt;
      return false;
    }
    state.offset = passOffset;
    state.deliveredThisPass = 0;
  }
  // Passes whose offsets ran out lie behind a seek to an earlier time.
  state.passesExhausted = false;
  // A replay starts at the key frame itself (FindReplayStart). Video
  // packets held for a key frame seek were not queued: they are read again.
  DropHeld(state);
  state.keyFrameTarget = toKeyFrame && !state.replaying ? target : -1;
  // The flush markers restart the decoders: no pass start is pending, and
  // the seek's own preroll replaces that of a pass's loop start. A seek of
  // the audio alone leaves the video's pass state as it is.
  if (!audioOnly) {
    state.videoPassStart = false;
    state.passFrom = 0;
    state.replayVideoFrom = 0;
  }
  state.audioPassStart = false;
  if (audioOnly) {
    state.videoQueuedThrough = std::max(state.videoQueuedThrough, state.lastVideoQueued);
  } else {
    state.videoQueuedThrough = INT64_MIN;
    state.lastVideoQueued = INT64_MIN;
  }
  ZemScopedLock relock(m_seekMutex);
  if (m_audioQueue != nullptr) m_audioQueue->Flush();
  if (m_videoQueue != nullptr && !audioOnly) m_videoQueue->Flush();
  state.pendingMarker = true;
  state.markerSeek = seekNumber;
  state.audioMarkerOnly = audioOnly;
  state.seekTime = toKeyFrame ? -1 : target;
  state.markerTime = target;
  // A call made meanwhile stays pending (even to the same target: it has a
  // newer number) and is performed on the next pass.
  if (m_seekCount == seekNumber) m_seekTarget = -1;
  return true;
}

bool WebMParser::HandleEndOfStream(ReadState& state) {
  ReleaseHeld(state);  // the target lies at or past the end: from the last key frame on
  if (m_loop && !state.passesExhausted) {
    if (state.recording) {
      state.recording = false;
      state.replayOffset = 0;
      if (!m_packets.empty() && AddPass(state, state.replayOffset)) {
        state.replaying = true;
        state.replayIndex = 0;
        BeginPass(state);
        return true;
      }
      state.passesExhausted = !m_packets.empty();
    } else if (state.deliveredThisPass > 0) {
      // Recording stopped by a seek: the next pass comes from the stream.
      int64_t offset = state.offset;
      if (!AddPass(state, offset)) {
        state.passesExhausted = true;
      } else if (m_context->Rewind() != WebmDemuxer::Result::kOk) {
        m_error = ParserError::kCorrupt;
        return false;
      } else {
        state.offset = offset;
        state.deliveredThisPass = 0;
        BeginPass(state);
        return true;
      }
    }
  }
  // Nothing (more) to play: finish the queues and wait for a seek (or the
  // destructor). The count is read first, so a seek after the test wakes us.
  const uint64_t seen = m_readerWake.Count();
  {
    ZemScopedLock lock(m_seekMutex);
    if (m_seekTarget.load() != -1) return true;
    FinishQueues_Locked(state);
  }
  if (!m_stop) m_readerWake.WaitPast(seen);
  return true;
}

void WebMParser::FinishQueues_Locked(ReadState& state) {
  ZEM_ASSERT_HELD(m_seekMutex);
  // A seek is answered even when no packet follows it. The queues hold at
  // most the packet pushed since the last flush, so the markers do not wait
  // (after the destructor's CloseQueues they are refused).
  if (m_seekTarget.load() != -1) {
    PushMarkers(m_seekTarget.load(), m_seekCount, m_seekKind == SeekKind::kAudio);
  } else if (state.pendingMarker) {
    PushMarkers(state.markerTime, state.markerSeek, state.audioMarkerOnly);
  }
  state.pendingMarker = false;
  if (m_videoQueue != nullptr) m_videoQueue->SetFinished();
  if (m_audioQueue != nullptr) m_audioQueue->SetFinished();
}

size_t WebMParser::FindReplayStart(int64_t target) {
  size_t start = 0;
  for (size_t i = 0; i < m_packets.size(); ++i) {
    const WebmPacket* packet = m_packets[i];
    if (packet->Timestamp() > target) continue;
    bool entry =
        m_videoTrack != -1 ? packet->Track() == m_videoTrack && packet->IsKeyframe() : true;
    if (entry) start = i;
  }
  return start;
}

void WebMParser::ReplayNext(ReadState& state) {
  if (state.replayIndex >= m_packets.size()) {
    if (!AddPass(state, state.replayOffset)) {
      // The stream is at its end: the next read ends playback there.
      state.replaying = false;
      state.passesExhausted = true;
      return;
    }
    state.replayIndex = 0;
    BeginPass(state);
  }
  WebmPacket* packet = m_packets[state.replayIndex];
  if (state.replayIndex++ < state.replayVideoFrom && packet->Track() == m_videoTrack) return;
  if (!TakeSubtitle(packet, state.replayOffset, false, state)) {
    Dispatch(packet, state.replayOffset, false, state);
  }
}

void WebMParser::BeginPass(ReadState& state) {
  state.videoPassStart = true;
  state.audioPassStart = true;
}

// Moves `offset` on by one pass; false when the times of that pass would not
// fit in 64 bits (only a damaged Duration or timestamps take it there): the
// looping ends instead of wrapping the times round. The latest packet read
// so far decides; one not read yet (a pass after a seek starts at its
// target) is dropped by Dispatch if its time does not fit.
bool WebMParser::AddPass(ReadState& state, int64_t& offset) {
  if (m_passes.GetFirstPassLength() <= 0) m_passes.SetFirstPassLength(PassLength(state));
  LoopPassMap::Pass pass;
  if (!m_passes.BeginNext(m_loopStart.load(), &pass)) return false;
  m_passLength.store(m_passes.GetPassLength());
  int64_t end = 0;
  if (state.latest != INT64_MIN && __builtin_add_overflow(pass.offset, state.latest, &end)) {
    return false;
  }
  offset = pass.offset;
  // The pictures before the loop start are decoded, not shown. The audio
  // is decoded from the start of the file, as in the first pass: the pass
  // lines up with the end of the one before by cutting its first samples
  // (PcmDecoderBase), which leaves the samples from the loop start on, each
  // the first pass's own to the sample.
  state.passFrom = pass.start;
  // A replay skips the video before the key frame at or before it.
  state.replayVideoFrom = pass.start > 0 && m_videoTrack != -1 ? FindReplayStart(pass.start) : 0;
  return true;
}

void WebMParser::SetLoopStart(int64_t start) { m_loopStart.store(std::max<int64_t>(start, 0)); }

uint64_t WebMParser::GetLoopPassAt(int64_t time) {
  return m_loop ? m_passes.Locate(time).index : 0;
}

namespace {

constexpr int64_t kShortestPass = 1000000;  // 1 ms: a lone packet still moves on

void NoteTimestamp(int64_t timestamp, int64_t* last, int64_t* interval) {
  if (*last != INT64_MIN && timestamp > *last) *interval = timestamp - *last;
  *last = timestamp;
}

}  // namespace

int64_t WebMParser::PassLength(const ReadState& state) const {
  if (m_duration > 0) return m_duration;
  int64_t end = 0;
  for (const TrackEnd* track : {&state.videoEnd, &state.audioEnd}) {
    int64_t trackEnd = 0;
    if (track->last == INT64_MIN) continue;
    if (__builtin_add_overflow(track->last, track->interval, &trackEnd)) trackEnd = INT64_MAX;
    end = std::max(end, trackEnd);
  }
  return std::max(end, kShortestPass);
}

void WebMParser::PushMarkers(int64_t timestamp, uint32_t seekNumber, bool audioOnly) {
  if (UsesVideoQueue() && !audioOnly) {
    auto* marker = ZemNewTracked<WebMFrame>(demux_sites::kVideoFrameTag, demux_sites::kParserFile,
                                            demux_sites::kVideoMarkerSite, nullptr, this, timestamp,
                                            false, false, seekNumber);
    if (marker != nullptr) m_videoQueue->Push(marker);
  }
  if (UsesAudioQueue()) {
    auto* marker = ZemNewTracked<WebMFrame>(demux_sites::kVideoFrameTag, demux_sites::kParserFile,
                                            demux_sites::kAudioMarkerSite, nullptr, this, timestamp,
                                            false, false, seekNumber);
    if (marker != nullptr) m_audioQueue->Push(marker);
  }
}

// The repositioning lands on the first key frame of a cluster, and a later
// one in it may lie at or before the target too: a key frame seek holds the
// packets up to the target, and each video key frame among them drops those
// held before it, so that playback starts at the latest one.
bool WebMParser::HoldUntilTheTarget(WebmPacket* packet, ReadState& state) {
  if (state.keyFrameTarget == -1) return false;
  const int64_t timestamp = SaturatingAdd(packet->Timestamp(), state.offset);
  if (timestamp <= state.keyFrameTarget) {
    if (packet->Track() == m_videoTrack && packet->IsKeyframe()) DropHeldBefore(timestamp, state);
    try {
      state.held.push_back(packet);
      return true;
    } catch (const std::exception&) {
      // Without room to hold it, playback starts at the key frames held.
    }
  }
  ReleaseHeld(state);
  return false;
}

void WebMParser::ReleaseHeld(ReadState& state) {
  state.keyFrameTarget = -1;
  for (WebmPacket* packet : state.held) Dispatch(packet, state.offset, true, state);
  state.held.clear();
}

// Keeps the audio from the key frame's time on, and the packet before it,
// whose sound reaches into that time: the sound starts with the picture.
void WebMParser::DropHeldBefore(int64_t keyTime, ReadState& state) {
  size_t kept = 0;
  bool reachedKeyTime = false;
  for (WebmPacket* packet : state.held) {
    const bool early = SaturatingAdd(packet->Timestamp(), state.offset) < keyTime;
    if (packet->Track() != m_audioTrack || (early && reachedKeyTime)) {
      delete packet;
    } else if (early) {
      if (kept == 1) delete state.held[0];  // an earlier one before the key frame
      state.held[0] = packet;
      kept = 1;
    } else {
      reachedKeyTime = true;
      state.held[kept++] = packet;
    }
  }
  while (state.held.size() > kept) state.held.pop_back();
}

void WebMParser::DropHeld(ReadState& state) {
  for (WebmPacket* packet : state.held) delete packet;
  state.held.clear();
}

bool WebMParser::WasQueuedBefore(int64_t timestamp, ReadState& state) {
  if (state.videoQueuedThrough == INT64_MIN) return false;
  if (timestamp <= state.videoQueuedThrough) return true;
  state.videoQueuedThrough = INT64_MIN;  // read on past it: queued as read from here
  return false;
}

void WebMParser::Dispatch(WebmPacket* packet, int64_t offset, bool fromStream, ReadState& state) {
  if (fromStream && HoldUntilTheTarget(packet, state)) return;
  int64_t timestamp = 0;
  if (__builtin_add_overflow(packet->Timestamp(), offset, &timestamp)) {
    // Only in a pass with an offset, so the packet is not one being recorded.
    if (fromStream) delete packet;
    return;
  }
  if (packet->Track() == m_videoTrack && WasQueuedBefore(timestamp, state)) {
    if (fromStream) delete packet;
    return;
  }
  if (state.pendingMarker) {
    PushMarkers(timestamp, state.markerSeek, state.audioMarkerOnly);
    state.pendingMarker = false;
  }
  bool preroll = false;
  if (state.seekTime != -1) {
    if (static_cast<uint64_t>(timestamp) >= static_cast<uint64_t>(state.seekTime)) {
      state.seekTime = -1;
    } else {
      preroll = true;
    }
  }
  int32_t track = packet->Track();
  bool isVideoKind =
      m_context->GetTrackKind(static_cast<uint32_t>(track)) == WebmDemuxer::TrackKind::Video;
  bool toVideo = isVideoKind && track == m_videoTrack && m_videoQueue != nullptr;
  bool toAudio = !isVideoKind && track == m_audioTrack && m_audioQueue != nullptr;
  if (!toVideo && !toAudio) {
    if (fromStream) delete packet;
    return;
  }
  if (toVideo && packet->Timestamp() < state.passFrom) preroll = true;
  bool kept = false;
  if (fromStream && state.recording) {
    try {
      m_packets.push_back(packet);
      kept = true;
    } catch (const std::exception&) {
      state.recording = false;  // cannot keep the pass: later passes read the stream
    }
  }
  bool owns = fromStream && !kept;
  int64_t timecode = packet->Timestamp();  // a refused push may free the packet
  int32_t site =
      toVideo ? (fromStream ? demux_sites::kVideoFrameSite : demux_sites::kReplayedVideoFrameSite)
              : (fromStream ? demux_sites::kAudioFrameSite : demux_sites::kReplayedAudioFrameSite);
  const char* tag = toVideo ? demux_sites::kVideoFrameTag : demux_sites::kAudioFrameTag;
  bool& passStart = toVideo ? state.videoPassStart : state.audioPassStart;
  auto* frame = ZemNewTracked<WebMFrame>(tag, demux_sites::kParserFile, site, packet, this, offset,
                                         preroll, owns, 0u, passStart);
  if (frame == nullptr) {
    if (owns) delete packet;  // dropped; a kept packet stays with m_packets
    return;                   // a pass start pending goes with the next packet
  }
  passStart = false;
  // A seek called meanwhile flushes the queues to wake a reader blocked
  // here: this packet is of the old position and must not follow the flush
  // (a decoder would take it as the next picture of the references it has).
  auto seekCalled = [this] { return m_seekTarget.load() != -1; };
  if (toVideo) {
    if (m_videoQueue->PushUnless(frame, seekCalled)) state.lastVideoQueued = timestamp;
  } else {
    m_audioQueue->PushUnless(frame, seekCalled);
  }
  if (fromStream) {
    TrackEnd& end = toVideo ? state.videoEnd : state.audioEnd;
    NoteTimestamp(timecode, &end.last, &end.interval);
    state.latest = std::max(state.latest, timecode);
    ++state.deliveredThisPass;
    if (offset == 0) SetDownloadedMediaTime(timecode);
  }
}

// ---------------------------------------------------------------------------
// Subtitles.

void WebMParser::NoteSubtitleTracks() {
  for (uint32_t track = 0; track < m_context->GetTrackCount(); ++track) {
    const TrackMetadata* info = m_context->GetTrackMetadata(track);
    const bool read = info != nullptr && m_context->IsSubtitleTrack(track);
    try {
      m_subtitleIndex.push_back(read ? static_cast<int32_t>(info->index) : -1);
    } catch (const std::exception&) {
      return;  // the tracks after it are not read
    }
  }
}

int32_t WebMParser::SubtitleIndexOf(int32_t track) const {
  if (track < 0 || static_cast<size_t>(track) >= m_subtitleIndex.size()) return -1;
  return m_subtitleIndex[static_cast<size_t>(track)];
}

bool WebMParser::TakeSubtitle(WebmPacket* packet, int64_t offset, bool fromStream,
                              ReadState& state) {
  if (SubtitleIndexOf(packet->Track()) < 0) return false;
  AddCue(*packet, offset, state.passFrom);
  if (!fromStream) return true;
  if (state.recording) {
    try {
      m_packets.push_back(packet);
      return true;
    } catch (const std::exception&) {
      state.recording = false;  // cannot keep the pass: later passes read the stream
    }
  }
  delete packet;
  return true;
}

void WebMParser::AddCue(const WebmPacket& packet, int64_t offset, int64_t passFrom) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  const uint8_t* addition = nullptr;
  uint32_t additionSize = 0;
  SubtitleCue cue;
  if (packet.ChunkCount() != 1 || !packet.GetChunk(0, &data, &size) ||
      __builtin_add_overflow(packet.Timestamp(), offset, &cue.start)) {
    return;  // a laced or damaged block: no cue
  }
  packet.GetAlphaData(&addition, &additionSize);
  const SubtitleCueParser::Result result =
      SubtitleCueParser::Parse(m_context->GetTrackCodec(static_cast<uint32_t>(packet.Track())),
                               data, size, addition, additionSize, &cue);
  if (result == SubtitleCueParser::Result::kDamaged) return;
  if (result == SubtitleCueParser::Result::kCut && !m_loggedLongCue) {
    m_loggedLongCue = true;
    static const ZEM::LogChannel kLogChannel = {"_videoplayer", "Main"};
    ZEM::LogFuncChannel(kLogChannel, 0, 0,
                        "WebMParser: a subtitle cue longer than %zu bytes was cut (logged once)",
                        SubtitleCueParser::kMaxTextBytes);
  }
  cue.track = SubtitleIndexOf(packet.Track());
  cue.position = packet.Position();
  if (packet.Duration() >= 0 && __builtin_add_overflow(cue.start, packet.Duration(), &cue.end)) {
    cue.end = SubtitleCue::kOpenEnd - 1;
  }
  // A pass that starts at a loop start shows nothing from before it: a cue
  // that ends by then is left out, one that lasts past it starts with it.
  if (passFrom > 0 && packet.Timestamp() < passFrom) {
    const int64_t passStart = SaturatingAdd(passFrom, offset);
    if (packet.Duration() >= 0 && cue.end <= passStart) return;
    cue.start = passStart;
  }
  const int64_t duration = m_duration.load();
  if (duration > 0 && __builtin_add_overflow(offset, duration, &cue.passEnd)) {
    cue.passEnd = SubtitleCue::kOpenEnd;
  }
  try {
    m_cues.Add(std::move(cue));
  } catch (const std::exception&) {
    // No memory for the cue: it is not shown.
  }
}

bool WebMParser::ReadSubtitlesBefore(int64_t inFile, int64_t passOffset, uint32_t seekNumber,
                                     const ReadState& state) {
  m_cues.Clear();
  const bool any = std::any_of(m_subtitleIndex.begin(), m_subtitleIndex.end(),
                               [](int32_t index) { return index >= 0; });
  const int64_t from = inFile - std::min(inFile, kSubtitleLookBack);
  if (any && state.replaying) {
    for (const WebmPacket* packet : m_packets) {
      const int64_t time = packet->Timestamp();
      if (time >= from && time < inFile && SubtitleIndexOf(packet->Track()) >= 0) {
        AddCue(*packet, passOffset);
      }
    }
  } else if (any) {
    // The cluster at or before the look-back's start (the walk's, which the
    // clusters already read make short), then the subtitle blocks alone.
    if (m_context->SeekTrack(-1, from) != WebmDemuxer::Result::kOk) return false;
    m_context->SetSubtitlesOnly(true, inFile);
    WebmPacket* packet = nullptr;
    // A later seek makes this one's cues moot: it clears and reads back anew.
    while (!m_stop && GetSeekCount() == seekNumber &&
           m_context->ReadPacket(&packet) == WebmDemuxer::Result::kPacket) {
      ZemTrackedPtr<WebmPacket> owned(packet);
      const int64_t time = owned->Timestamp();
      if (time >= inFile) break;
      // The cluster may begin before the look-back: the same cues either way.
      if (time >= from && SubtitleIndexOf(owned->Track()) >= 0) AddCue(*owned, passOffset);
    }
    m_context->SetSubtitlesOnly(false);
  }
  m_cues.SetGeneration(seekNumber);
  return true;
}

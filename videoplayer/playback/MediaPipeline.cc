#include "playback/MediaPipeline.h"

#include <cstring>

#include "playback/PicturePresenter.h"

namespace {

template <class Decoder, class Error>
ZemTrackedPtr<Decoder> UsableOrNull(ZemTrackedPtr<Decoder> decoder, Error* setupError) {
  if (decoder == nullptr || decoder->GetError() == Error::kNone) return decoder;
  *setupError = decoder->GetError();
  return nullptr;
}

template <class Queue>
void KeepFinished(Queue* packets) {
  if (packets != nullptr && !packets->IsFinished()) packets->SetFinished();
}

// A codec the module decodes (the track lists it by name) or a subtitle
// codec it knows.
bool IsKnownCodec(const TrackMetadata& track) {
  static const char* const kKnown[] = {"VP8", "VP9", "AV1", "Vorbis", "Opus"};
  for (const char* name : kKnown) {
    if (std::strcmp(track.codec, name) == 0) return true;
  }
  return track.type == TrackType::Subtitle || std::strncmp(track.codec, "D_WEBVTT/", 9) == 0 ||
         std::strcmp(track.codec, "S_TEXT/WEBVTT") == 0;
}

}  // namespace

MediaPipeline::MediaPipeline(IMediaFactory& factory, IZemStream* stream, bool withAudio,
                             int32_t audioTrackIndex, bool looped, ZemEvent* progress)
    : m_progress(progress) {
  const int32_t flags = ParserFlags_Video | (withAudio ? ParserFlags_Audio : 0);
  m_parser = factory.CreateParser(stream, flags, audioTrackIndex, looped);
  if (m_parser != nullptr) m_parser->SetProgressSignal(m_progress);
}

void MediaPipeline::Close() {
  if (m_parser != nullptr) m_parser->CloseQueues();
  m_audio.reset();
  m_video.reset();
  m_parser.reset();
}

ErrorRecord MediaPipeline::GetErrors() const {
  ErrorRecord record;
  record.parserError = m_parser != nullptr ? m_parser->GetError() : kParserNotCreated;
  if (record.parserError == ParserError::kNone) record.parserError = m_streamError;
  record.audioDecoderError = m_audio != nullptr ? m_audio->GetError() : m_audioSetupError;
  record.videoDecoderError = m_video != nullptr ? m_video->GetError() : m_videoSetupError;
  return record;
}

void MediaPipeline::CreateDecoders(IMediaFactory& factory) {
  if (auto* packets = m_parser->GetVideoPacketQueue()) {
    const VideoMetadata* video = m_parser->GetVideoMetadata();
    m_video = UsableOrNull(factory.CreateVideoDecoder(video, packets), &m_videoSetupError);
    if (m_video == nullptr && video->codec == VideoCodec::None) {
      m_videoSetupError = VideoDecoderError::kUnsupportedCodec;
    }
  }
  // Also when the sink was given up (it plays for another player): the audio
  // is then decoded and dropped at the pace of playback, which keeps the
  // reader's queues bounded as with a sink.
  if (auto* packets = m_parser->GetAudioPacketQueue()) {
    m_audio = UsableOrNull(factory.CreateAudioDecoder(m_parser->GetAudioMetadata(), packets),
                           &m_audioSetupError);
  }
  if (m_video != nullptr) m_video->GetFrameQueue()->SetProgressSignal(m_progress);
  if (m_audio != nullptr) m_audio->GetFrameQueue()->SetProgressSignal(m_progress);
  FinishUndecodedPackets();
}

bool MediaPipeline::FindsNothingToPlay(bool audioPlaysUnread) {
  if (audioPlaysUnread || m_parser->GetVideoPacketQueue() != nullptr ||
      m_parser->GetAudioPacketQueue() != nullptr) {
    return false;
  }
  bool anyKnown = false;
  for (uint32_t i = 0; i < m_parser->GetTrackCount(); ++i) {
    const TrackMetadata* track = m_parser->GetTrackMetadata(i);
    anyKnown = anyKnown || track == nullptr || IsKnownCodec(*track);
  }
  // No track at all is a missing track too (the parser refuses such a file).
  if (anyKnown || m_parser->GetTrackCount() == 0) {
    m_streamError = ParserError::kCorrupt;
  } else {
    m_videoSetupError = VideoDecoderError::kUnsupportedCodec;
  }
  return true;
}

// Audio packets that no decoder takes would fill their queue (30 s of them)
// and then hold the reader, and with it the video; video packets would pile
// up without bound beside an audio track (or hold the reader once 30 are
// queued).
void MediaPipeline::FinishUndecodedPackets() {
  if (m_audio == nullptr) KeepFinished(m_parser->GetAudioPacketQueue());
  if (m_video == nullptr) KeepFinished(m_parser->GetVideoPacketQueue());
}

void MediaPipeline::FinishDecodedQueues() {
  if (m_audio != nullptr) m_audio->GetFrameQueue()->SetFinished();
  if (m_video != nullptr) m_video->GetFrameQueue()->SetFinished();
}

uint32_t MediaPipeline::Seek(int64_t time, bool exact) {
  if (m_audio != nullptr) m_audio->GetFrameQueue()->Flush();
  if (m_video != nullptr) m_video->GetFrameQueue()->Flush();
  if (exact) {
    m_parser->Seek(time);
  } else {
    m_parser->SeekToKeyFrame(time);
  }
  return m_parser->GetSeekCount();
}

uint32_t MediaPipeline::SeekAudio(int64_t time) {
  if (m_audio != nullptr) m_audio->GetFrameQueue()->Flush();
  m_parser->SeekAudio(time);
  return m_parser->GetSeekCount();
}

uint32_t MediaPipeline::SwitchAudio(IMediaFactory& factory, int32_t n, int64_t target) {
  auto* packets = m_parser->GetAudioPacketQueue();
  if (m_audio == nullptr || packets == nullptr) return 0;
  // The old decoder leaves first: the new track's record replaces the one
  // it borrows. The finished queue wakes it (the switch's flush reopens it).
  packets->SetFinished();
  m_audio.reset();
  if (!m_parser->SwitchAudioTrack(n, target)) {
    // The track was checked before: only a parser that cannot switch
    // refuses; the old track plays on from the target.
    m_parser->SeekAudio(target);
  }
  m_audio = UsableOrNull(factory.CreateAudioDecoder(m_parser->GetAudioMetadata(), packets),
                         &m_audioSetupError);
  if (m_audio != nullptr) m_audio->GetFrameQueue()->SetProgressSignal(m_progress);
  FinishUndecodedPackets();
  return m_parser->GetSeekCount();
}

bool MediaPipeline::HasAudioRefilledAfter(uint32_t seekNumber) {
  if (m_audio == nullptr) return true;
  if (!m_audio->CatchUpWithSeek(seekNumber)) return false;
  auto* pcm = m_audio->GetFrameQueue();
  return pcm->Size() > kLowPcmFrames || pcm->IsFullOrFinished();
}

bool MediaPipeline::HavePassedTheSeek(uint32_t seekNumber) {
  const bool audio = m_audio == nullptr || m_audio->CatchUpWithSeek(seekNumber);
  const bool video = m_video == nullptr || m_video->CatchUpWithSeek(seekNumber);
  return audio && video;
}

bool MediaPipeline::AreQueuesFull() {
  if (m_audio != nullptr && !m_audio->GetFrameQueue()->IsFullOrFinished()) return false;
  if (m_video != nullptr && !m_video->GetFrameQueue()->IsFullOrFinished()) return false;
  auto* audioPackets = m_parser->GetAudioPacketQueue();
  if (audioPackets != nullptr && audioPackets->IsFullOrFinished()) return true;
  auto* videoPackets = m_parser->GetVideoPacketQueue();
  return videoPackets != nullptr && videoPackets->IsFullOrFinished();
}

bool MediaPipeline::IsRunningLow(bool withAudio) {
  if (m_video != nullptr) {
    auto* pictures = m_video->GetFrameQueue();
    if (!pictures->IsFinished() && pictures->Size() == 0) return true;
  }
  if (m_audio != nullptr && withAudio) {
    auto* pcm = m_audio->GetFrameQueue();
    if (!pcm->IsFinished() && pcm->Size() < kLowPcmFrames) return true;
  }
  return false;
}

bool MediaPipeline::HaveThePicturesRunOut(int64_t mediaTime) {
  if (m_video == nullptr) return false;
  auto* packets = m_parser->GetVideoPacketQueue();
  if (packets == nullptr || packets->IsFinished() || packets->Size() != 0) return false;
  return PicturePresenter::IsTheLastPictureDue(*m_video->GetFrameQueue(), mediaTime);
}

bool MediaPipeline::HaveThePicturesEnded() {
  if (m_video == nullptr) return true;
  auto* pictures = m_video->GetFrameQueue();
  return pictures->Peek(0) == nullptr && pictures->IsFinished();
}

bool MediaPipeline::HasDecodedAudioEnded() {
  if (m_audio == nullptr) return true;
  auto* pcm = m_audio->GetFrameQueue();
  return pcm->IsFinished() && pcm->Size() == 0;
}

void MediaPipeline::DropPcmUpTo(int64_t mediaTime) {
  if (m_audio == nullptr) return;
  auto* queue = m_audio->GetFrameQueue();
  for (;;) {
    OwnedFrame<PcmFrame> dropped;
    queue->WithFront([&](PcmFrame* front) {
      if (front != nullptr && front->timestamp <= mediaTime) dropped = queue->TryPopFront(front);
    });
    if (!dropped) return;
  }
}

bool MediaPipeline::IsAudioDecodedAhead() {
  return m_audio == nullptr || m_audio->GetFrameQueue()->IsFullOrFinished();
}

bool MediaPipeline::CanADecoderProgress() {
  if (!m_parser->IsMetadataReady()) return false;
  auto* videoPackets = m_parser->GetVideoPacketQueue();
  if (m_video != nullptr && videoPackets != nullptr && videoPackets->Size() != 0 &&
      !m_video->GetFrameQueue()->IsFullOrFinished()) {
    return true;
  }
  auto* audioPackets = m_parser->GetAudioPacketQueue();
  return m_audio != nullptr && audioPackets != nullptr && audioPackets->Size() != 0 &&
         !m_audio->GetFrameQueue()->IsFullOrFinished();
}

#include "playback/AudioTrackChoice.h"

#include <cstring>

void AudioTrackChoice::Reset(int32_t index) {
  m_initial = m_wanted = index;
  m_pending = false;
}

int32_t AudioTrackChoice::Get(IVideoContainerParser* parser) const {
  return parser != nullptr ? Resolve(*parser, m_wanted) : m_wanted;
}

CallError AudioTrackChoice::Choose(int32_t n, IVideoContainerParser* parser, int32_t* switchTo) {
  *switchTo = -1;
  if (parser == nullptr) {
    m_wanted = n;
    m_pending = true;
    return CallError::Ok();
  }
  const TrackMetadata* track = Find(*parser, n);
  if (track == nullptr) return CallError::Failure(ErrorKind_Index, "no audio track of that index");
  if (!IsDecoded(*track)) {
    return CallError::Failure(ErrorKind_Value, "audio codec is not supported");
  }
  if (n != Resolve(*parser, m_wanted)) *switchTo = n;
  m_wanted = n;
  m_pending = false;
  return CallError::Ok();
}

int32_t AudioTrackChoice::TakePending(IVideoContainerParser* parser) {
  if (!m_pending || parser == nullptr) return -1;
  m_pending = false;
  const int32_t wanted = Resolve(*parser, m_wanted);
  const TrackMetadata* track = Find(*parser, wanted);
  if (wanted == Resolve(*parser, m_initial) || track == nullptr || !IsDecoded(*track)) return -1;
  return wanted;
}

int32_t AudioTrackChoice::Count(IVideoContainerParser& parser) {
  int32_t count = 0;
  for (uint32_t i = 0; i < parser.GetTrackCount(); ++i) {
    const TrackMetadata* track = parser.GetTrackMetadata(i);
    count += track != nullptr && track->type == TrackType::Audio;
  }
  return count;
}

const TrackMetadata* AudioTrackChoice::Find(IVideoContainerParser& parser, int32_t n) {
  for (uint32_t i = 0; n >= 0 && i < parser.GetTrackCount(); ++i) {
    const TrackMetadata* track = parser.GetTrackMetadata(i);
    if (track != nullptr && track->type == TrackType::Audio &&
        track->index == static_cast<uint32_t>(n)) {
      return track;
    }
  }
  return nullptr;
}

int32_t AudioTrackChoice::Resolve(IVideoContainerParser& parser, int32_t n) {
  const int32_t count = Count(parser);
  if (count == 0) return -1;
  return n >= 0 && n < count ? n : 0;
}

bool AudioTrackChoice::IsDecoded(const TrackMetadata& track) {
  return std::strcmp(track.codec, "Vorbis") == 0 || std::strcmp(track.codec, "Opus") == 0;
}

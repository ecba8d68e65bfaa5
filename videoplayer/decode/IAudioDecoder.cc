#include "decode/IAudioDecoder.h"

#include "decode/VorbisDecoder.h"

IAudioDecoder* CreateAudioDecoder(const AudioMetadata* metadata,
                                  FrameQueue<IEncodedFrame, SpanLimit>* packets) {
  if (metadata == nullptr || packets == nullptr) return nullptr;
  if (metadata->codec != AudioCodec::Vorbis) return nullptr;
  return ZemNewTracked<VorbisDecoder>("CreateAudioDecoder/VorbisDecoder", "IAudioDecoder", 21,
                                      metadata, packets);
}

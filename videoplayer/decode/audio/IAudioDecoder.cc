#include "decode/audio/IAudioDecoder.h"

#include "decode/audio/OpusDecoder.h"
#include "decode/audio/VorbisDecoder.h"
#include "decode/video/DecodeAllocationSites.h"

ZemTrackedPtr<IAudioDecoder> CreateAudioDecoder(const AudioMetadata* metadata,
                                                FrameQueue<IEncodedFrame, SpanLimit>* packets) {
  if (metadata == nullptr || packets == nullptr) return nullptr;
  if (metadata->codec == AudioCodec::Opus) {
    return ZemTrackedPtr<IAudioDecoder>(
        ZemNewTracked<OpusDecoder>(decode_sites::kOpusDecoderTag, decode_sites::kAudioFactoryFile,
                                   decode_sites::kOpusDecoderSite, metadata, packets));
  }
  if (metadata->codec != AudioCodec::Vorbis) return nullptr;
  return ZemTrackedPtr<IAudioDecoder>(
      ZemNewTracked<VorbisDecoder>(decode_sites::kAudioDecoderTag, decode_sites::kAudioFactoryFile,
                                   decode_sites::kAudioDecoderSite, metadata, packets));
}

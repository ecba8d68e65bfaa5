#include "decode/CreateVideoDecoder.h"

#include "decode/av1/Dav1dDecoder.h"
#include "decode/video/DecodeAllocationSites.h"
#include "decode/vpx/VpxDecoder.h"

ZemTrackedPtr<IVideoDecoder> CreateVideoDecoder(const VideoMetadata* metadata,
                                                FrameQueue<IEncodedFrame, CountLimit>* packets) {
  if (metadata == nullptr || packets == nullptr) return nullptr;
  if (metadata->codec == VideoCodec::AV1) {
    return ZemTrackedPtr<IVideoDecoder>(
        ZemNewTracked<Dav1dDecoder>(decode_sites::kDav1dDecoderTag, decode_sites::kVideoFactoryFile,
                                    decode_sites::kDav1dDecoderSite, metadata, packets));
  }
  if (metadata->codec != VideoCodec::VP8 && metadata->codec != VideoCodec::VP9) return nullptr;
  return ZemTrackedPtr<IVideoDecoder>(
      ZemNewTracked<VpxDecoder>(decode_sites::kVideoDecoderTag, decode_sites::kVideoFactoryFile,
                                decode_sites::kVideoDecoderSite, metadata, packets));
}

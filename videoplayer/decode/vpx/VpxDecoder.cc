#include "decode/vpx/VpxDecoder.h"

#include "decode/video/VideoDecoderBase_impl.h"

// This codec's pipeline.
template class VideoDecoderBase<VpxPictureDecoder, VpxFrameBuffers>;

VpxDecoder::VpxDecoder(const VideoMetadata* metadata, PacketQueue* packets)
    : VideoDecoderBase({"VpxDecoder", "VPX decode", "VPX convert", "VpxDecoder::DecodeThread",
                        "VpxDecoder::ConvertThread"},
                       metadata, packets) {
  if (metadata->codec != VideoCodec::VP8 && metadata->codec != VideoCodec::VP9) {
    SetUnsupported();
    return;
  }
  StartDecoding();
}

// The threads run this object's hooks: they stop before its members go.
VpxDecoder::~VpxDecoder() { StopDecoding(); }

VpxPictureDecoder VpxDecoder::MakePictures(VpxFrameBuffers* buffers) {
  return VpxPictureDecoder(m_metadata->codec, buffers);
}

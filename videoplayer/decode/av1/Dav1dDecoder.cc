#include "decode/av1/Dav1dDecoder.h"

#include "decode/video/VideoDecoderBase_impl.h"

// This codec's pipeline.
template class VideoDecoderBase<Dav1dPictureDecoder, Dav1dPictureBuffers>;

Dav1dDecoder::Dav1dDecoder(const VideoMetadata* metadata, PacketQueue* packets,
                           Dav1dThreading threading)
    : VideoDecoderBase({"Dav1dDecoder", "AV1 decode", "AV1 convert", "Dav1dDecoder::DecodeThread",
                        "Dav1dDecoder::ConvertThread"},
                       metadata, packets),
      m_threading(threading) {
  if (metadata->codec != VideoCodec::AV1) {
    SetUnsupported();
    return;
  }
  StartDecoding();
}

// The threads run this object's hooks: they stop before its members go.
Dav1dDecoder::~Dav1dDecoder() { StopDecoding(); }

Dav1dPictureDecoder Dav1dDecoder::MakePictures(Dav1dPictureBuffers* buffers) {
  return Dav1dPictureDecoder(buffers, m_threading);
}

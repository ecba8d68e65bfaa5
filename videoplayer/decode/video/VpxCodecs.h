// VpxCodecs: the libvpx look-ups both video codec families make: the VP8 and
// VP9 decoders (VpxPictureDecoder) and the VP8/VP9 alpha of an AV1 track
// (Dav1dPictureDecoder), and the worker thread count both give their
// decoders. Stateless.
#pragma once

#include <cstdint>
#include <vpx/vpx_decoder.h>

#include "media/Metadata.h"

class VpxCodecs {
 public:
  // The most worker threads a libvpx decoder is given, and its first count:
  // half the machine's cores, 1 to 4 (the module's own threads and the
  // engine need the rest).
  static uint32_t DecoderThreads();
  // libvpx's decoder interface for VP8 (else VP9).
  static vpx_codec_iface_t* InterfaceOf(VideoCodec codec);
  // Whether `data` starts a frame that `codec`'s decoder recognises.
  static bool ParsesAs(VideoCodec codec, const uint8_t* data, uint32_t size);
};

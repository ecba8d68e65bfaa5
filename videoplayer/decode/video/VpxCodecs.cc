#include "decode/video/VpxCodecs.h"

#include <algorithm>
#include <thread>
#include <vpx/vp8dx.h>

uint32_t VpxCodecs::DecoderThreads() {
  static const uint32_t threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  return threads;
}

vpx_codec_iface_t* VpxCodecs::InterfaceOf(VideoCodec codec) {
  return codec == VideoCodec::VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
}

bool VpxCodecs::ParsesAs(VideoCodec codec, const uint8_t* data, uint32_t size) {
  vpx_codec_stream_info_t info;
  info.sz = sizeof(info);
  return vpx_codec_peek_stream_info(InterfaceOf(codec), data, size, &info) == VPX_CODEC_OK;
}

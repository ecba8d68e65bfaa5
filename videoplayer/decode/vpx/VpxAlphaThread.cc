#include "decode/vpx/VpxAlphaThread.h"

bool VpxAlphaThread::Decode(void* context, const uint8_t* data, uint32_t size) {
  return vpx_codec_decode(static_cast<vpx_codec_ctx_t*>(context), data, size, nullptr, 0) ==
         VPX_CODEC_OK;
}

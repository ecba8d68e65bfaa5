// VpxAlphaThread: decodes a chunk's alpha data with the alpha decoder on a
// thread of its own while the decode thread decodes the main data (an
// AlphaThread whose job is libvpx's decode). The two libvpx contexts are
// independent; the alpha context is touched only by this thread between
// Begin() and Finish(), and only by the caller otherwise.
//
// Used by one thread (the decode thread); not copyable. The context must
// outlive Stop().
#pragma once

#include <cstdint>
#include <vpx/vpx_decoder.h>

#include "decode/video/AlphaThread.h"

class VpxAlphaThread : private AlphaThread {
 public:
  VpxAlphaThread() : AlphaThread("VPX alpha", "VpxDecoder::AlphaThread") {}

  // Starts the thread for `context`; false when no thread could be started
  // (the caller then decodes the alpha data itself).
  bool Start(vpx_codec_ctx_t* context) { return AlphaThread::Start(&Decode, context); }
  // Waits for a decode still under way, then ends the thread.
  using AlphaThread::IsRunning;
  using AlphaThread::Stop;
  // Begins decoding `size` bytes at `data`, which stay valid until Finish().
  using AlphaThread::Begin;
  // Waits for the decode begun last; true when it succeeded.
  using AlphaThread::Finish;

 private:
  static bool Decode(void* context, const uint8_t* data, uint32_t size);
};

// IVideoDecoder: decodes a video packet queue into converted pictures.
//
// The `// slot N` numbers are the vtable order the engine relies on: append
// new operations, never reorder. See docs/engine-objects.md.
#pragma once

#include <cstdint>

#include "media/FrameQueue.h"
#include "media/Metadata.h"

// What a video decoder's GetError reports.
enum class VideoDecoderError : int32_t {
  kNone = 0,  // no error
  // The codec is not one the decoder handles (no threads started), or a
  // picture it decoded has a format that no path converts.
  kUnsupportedCodec = 1,
};

class IVideoDecoder {
 public:
  // Closes its queues, stops and joins its threads.
  virtual ~IVideoDecoder() = default;  // slot 0
  // Converted pictures in presentation order; owned by the decoder.
  virtual FrameQueue<VideoFrame, PictureLimit>* GetFrameQueue() = 0;  // slot 1
  // Pictures before `time` (ns) are late and may be skipped; 0 skips nothing.
  virtual void SetSkipUntil(int64_t time) = 0;  // slot 2
  // A VideoDecoderError; its underlying type keeps the slot's 32-bit integer result.
  virtual VideoDecoderError GetError() = 0;  // slot 3
  // Whether the decoder has passed a flush marker of seek `seekNumber` or a
  // later one; until then this discards the frame queue's stale output.
  // See docs/seeking.md. A decoder that does not follow seeks is always current.
  virtual bool CatchUpWithSeek(uint32_t seekNumber) {  // slot 4
    (void)seekNumber;
    return true;
  }
  // The pictures this decoder dropped as late (any thread may read it).
  virtual uint64_t GetLateDropCount() const { return 0; }  // slot 5
};

// IVideoDecoder: decodes a video packet queue into converted pictures.
#pragma once

#include <cstdint>

#include "media/FrameQueue.h"
#include "media/Metadata.h"
#include "ZEMMemory.h"

class IVideoDecoder {
 public:
  // Closes its queues, stops and joins its threads.
  virtual ~IVideoDecoder() = default;  // slot 0
  // Converted pictures in presentation order; owned by the decoder.
  virtual FrameQueue<VideoFrame, CountLimit>* GetFrameQueue() = 0;  // slot 1
  // Pictures before `time` (ns) are late and may be skipped; 0 skips nothing.
  virtual void SetSkipUntil(int64_t time) = 0;  // slot 2
  // 0 none; 1 the codec is not one the decoder handles (no threads started).
  virtual int32_t GetError() = 0;  // slot 3
  // Whether the output holds nothing from before the seek numbered
  // `seekNumber` (IEncodedFrame::GetSeekNumber): the decoder has passed a
  // flush marker of that seek or of a later one. Until then the pictures and
  // the finished flag of the frame queue are those of the old position, and
  // this discards them, so that a decoder waiting to queue more of them gets
  // on to the marker. A decoder that does not follow seeks is always current.
  virtual bool CatchUpWithSeek(uint32_t seekNumber) {  // slot 4
    (void)seekNumber;
    return true;
  }
};

// A VpxDecoder under the tag "CreateVideoDecoder/VpxDecoder"; null unless the
// codec is VP8 or VP9 or when the allocation fails. Both pointers are kept and
// must outlive the decoder.
ZemTrackedPtr<IVideoDecoder> CreateVideoDecoder(const VideoMetadata* metadata,
                                                FrameQueue<IEncodedFrame, CountLimit>* packets);

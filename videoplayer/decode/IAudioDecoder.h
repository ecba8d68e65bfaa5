// IAudioDecoder: decodes an audio packet queue into 16-bit PCM blocks.
#pragma once

#include <cstdint>

#include "media/FrameQueue.h"
#include "media/Metadata.h"
#include "ZEMMemory.h"

class IAudioDecoder {
 public:
  // Closes its queue, stops and joins its thread.
  virtual ~IAudioDecoder() = default;  // slot 0
  // Decoded PCM blocks; owned by the decoder.
  virtual FrameQueue<PcmFrame, CountLimit>* GetFrameQueue() = 0;  // slot 1
  // 1 until the setup data is accepted and the decode thread runs, 0 after;
  // stays 1 when the setup data is rejected.
  virtual int32_t GetError() = 0;  // slot 2
  // As IVideoDecoder::CatchUpWithSeek, for the PCM queue.
  virtual bool CatchUpWithSeek(uint32_t seekNumber) {  // slot 3
    (void)seekNumber;
    return true;
  }
};

// A VorbisDecoder under the tag "CreateAudioDecoder/VorbisDecoder"; null unless
// the codec is Vorbis or when the allocation fails. Both pointers are kept and
// must outlive the decoder.
ZemTrackedPtr<IAudioDecoder> CreateAudioDecoder(const AudioMetadata* metadata,
                                                FrameQueue<IEncodedFrame, SpanLimit>* packets);

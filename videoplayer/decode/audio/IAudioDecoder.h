// IAudioDecoder: decodes an audio packet queue into 16-bit PCM blocks.
//
// The `// slot N` numbers are the vtable order the engine relies on: append
// new operations, never reorder. See docs/engine-objects.md.
#pragma once

#include <cstdint>

#include "ZEMMemory.h"
#include "media/FrameQueue.h"
#include "media/Metadata.h"

// What an audio decoder's GetError reports.
enum class AudioDecoderError : int32_t {
  kNone = 0,              // set up: the decode thread runs
  kUnsupportedCodec = 1,  // the setup data is not (yet) accepted: no decode thread
};

class IAudioDecoder {
 public:
  // Closes its queue, stops and joins its thread.
  virtual ~IAudioDecoder() = default;  // slot 0
  // Decoded PCM blocks; owned by the decoder.
  virtual FrameQueue<PcmFrame, CountLimit>* GetFrameQueue() = 0;  // slot 1
  // kUnsupportedCodec until the setup data is accepted and the decode thread
  // runs, kNone after; stays kUnsupportedCodec when the setup data is
  // rejected. Its underlying type keeps the slot's 32-bit integer result.
  virtual AudioDecoderError GetError() = 0;  // slot 2
  // As IVideoDecoder::CatchUpWithSeek, for the PCM queue.
  virtual bool CatchUpWithSeek(uint32_t seekNumber) {  // slot 3
    (void)seekNumber;
    return true;
  }
  // The format of the PCM blocks: the codec header's channel count and rate,
  // which decide over the track's elements (those are only a hint). Null
  // while the decoder is not set up, or when it leaves the format to the
  // track's metadata. Valid for the decoder's lifetime.
  virtual const AudioMetadata* GetOutputMetadata() { return nullptr; }  // slot 4
};

// A VorbisDecoder under the tag "CreateAudioDecoder/VorbisDecoder" or an
// OpusDecoder under "CreateAudioDecoder/OpusDecoder"; null for another codec
// or when the allocation fails. Both pointers are kept and must outlive the
// decoder.
ZemTrackedPtr<IAudioDecoder> CreateAudioDecoder(const AudioMetadata* metadata,
                                                FrameQueue<IEncodedFrame, SpanLimit>* packets);

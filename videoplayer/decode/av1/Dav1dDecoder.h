// Dav1dDecoder: decodes an AV1 packet queue (with optional alpha) into BGRA
// pictures on two threads of its own (and dav1d's worker threads), through
// the pipeline of VideoDecoderBase (the queues, skipping and seeking of
// VpxDecoder).
//
// 8-bit 4:2:0 and 4:4:4 pictures are handed on in the buffers dav1d decoded
// them into, others reduced into pooled frames. dav1d decodes one picture at
// a time unless `threading` asks for frame threading (Dav1dPictureDecoder.h).
//
// Ownership: the packet queue and the metadata belong to the caller and must
// outlive the decoder; the caller finishes the packet queue before destroying
// the decoder. The decoder owns both frame queues and pools; frames taken from
// GetFrameQueue() go back to the pool through FrameOwner<VideoFrame>. Not
// copyable.
#pragma once

#include "decode/av1/Dav1dPictureBuffers.h"
#include "decode/av1/Dav1dPictureDecoder.h"
#include "decode/video/VideoDecoderBase.h"

class Dav1dDecoder : public VideoDecoderBase<Dav1dPictureDecoder, Dav1dPictureBuffers> {
 public:
  // `threading` as for Dav1dPictureDecoder; the default suits the machine.
  Dav1dDecoder(const VideoMetadata* metadata, PacketQueue* packets, Dav1dThreading threading = {});
  ~Dav1dDecoder() override;

 private:
  Dav1dPictureDecoder MakePictures(Dav1dPictureBuffers* buffers) override;

  const Dav1dThreading m_threading;
};

// VpxDecoder: decodes a VP8/VP9 packet queue (with optional alpha) into BGRA
// pictures on two threads of its own (and, for alpha, a third that decodes
// the alpha plane beside the main picture), through the pipeline of
// VideoDecoderBase.
//
// The decode thread reports to VpxPictureDecoder whether each picture met a
// full queue; that chooses libvpx's threads at key frames (VpxThreadCount).
// VP9 pictures are handed on in the buffers libvpx decoded them into, others
// copied into pooled frames.
// A packet that cannot be decoded is skipped (the first one logged) and the
// decoding goes on with the next. A decoded picture of a format that no path
// converts is an error (kUnsupportedCodec), not a picture silently missing.
//
// Ownership: the packet queue and the metadata belong to the caller and must
// outlive the decoder; the caller finishes the packet queue before destroying
// the decoder. The decoder owns both frame queues and pools; frames taken from
// GetFrameQueue() go back to the pool through FrameOwner<VideoFrame>. Not
// copyable.
#pragma once

#include "decode/video/SkippedPacketLog.h"
#include "decode/video/VideoDecoderBase.h"
#include "decode/vpx/VpxFrameBuffers.h"
#include "decode/vpx/VpxPictureDecoder.h"

class VpxDecoder : public VideoDecoderBase<VpxPictureDecoder, VpxFrameBuffers> {
 public:
  VpxDecoder(const VideoMetadata* metadata, PacketQueue* packets);
  ~VpxDecoder() override;

 private:
  VpxPictureDecoder MakePictures(VpxFrameBuffers* buffers) override;
  void OnUndecodable(int64_t timestamp) override { m_skippedPackets.Skipped(timestamp); }
  void OnPictureHandedOn(VpxPictureDecoder& pictures, bool outputFull) override {
    pictures.OnPictureHandedOn(outputFull);
  }
  bool MetUnconvertible(const VpxPictureDecoder& pictures) const override {
    return pictures.UnconvertiblePictures() != 0;
  }

  SkippedPacketLog m_skippedPackets{"VpxDecoder"};  // decode thread only
};

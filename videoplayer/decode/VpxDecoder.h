// VpxDecoder: decodes a VP8/VP9 packet queue (with optional alpha) into BGRA
// pictures on two threads of its own (and, for alpha, a third that decodes
// the alpha plane beside the main picture).
//
//   packets --DecodeThread--> m_yuvQueue (5) --ConvertThread--> m_frameQueue (5)
//
// The decode thread reports to VpxPictureDecoder whether each picture met a
// full queue; that chooses libvpx's threads at key frames (VpxThreadCount).
// The decode thread feeds libvpx and hands each picture on as a YuvFrame:
// VP9 pictures in the buffers libvpx decoded them into, others copied into
// pooled frames; the conversion thread turns YuvFrames into pooled VideoFrames
// (BGRA plus the average colour). A flush marker packet (after a seek)
// empties both queues and travels on as a marker YuvFrame (width 0), so that
// each thread discards only what lies before it. See docs/seeking.md.
// A packet that cannot be decoded is skipped (the first one logged) and the
// decoding goes on with the next. A decoded picture of a format that no path
// converts is an error (kUnsupportedCodec), not a picture silently missing.
// At the end of the packets both threads finish their output queue and stay,
// polling, until a seek reopens their input.
//
// Ownership: the packet queue and the metadata belong to the caller and must
// outlive the decoder; the caller finishes the packet queue before destroying
// the decoder. The decoder owns both frame queues and pools; frames taken from
// GetFrameQueue() go back to the pool through FrameOwner<VideoFrame>. Not
// copyable.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/FramePool.h"
#include "media/FrameQueue.h"
#include "decode/IVideoDecoder.h"
#include "decode/SkippedPacketLog.h"
#include "media/Metadata.h"
#include "decode/VpxFrameBuffers.h"
#include "ZEMMemory.h"
#include "ZemMutex.h"
#include "ZemThread.h"

class VpxPictureDecoder;

class VpxDecoder : public IVideoDecoder,
                   public FrameOwner<YuvFrame>,
                   public FrameOwner<VideoFrame>,
                   public ZemTrackedObject {
 public:
  using PacketQueue = FrameQueue<IEncodedFrame, CountLimit>;
  static constexpr uint32_t kQueueLimit = 5;
  // A late key frame this close to the threshold is still shown (ns).
  static constexpr uint64_t kKeyFrameAllowance = 10000000;

  VpxDecoder(const VideoMetadata* metadata, PacketQueue* packets);
  ~VpxDecoder() override;
  VpxDecoder(const VpxDecoder&) = delete;
  VpxDecoder& operator=(const VpxDecoder&) = delete;

  FrameQueue<VideoFrame, CountLimit>* GetFrameQueue() override { return &m_frameQueue; }
  void SetSkipUntil(int64_t time) override { m_skipUntil.store(time); }
  VideoDecoderError GetError() override { return m_error.load(); }
  bool CatchUpWithSeek(uint32_t seekNumber) override;

  void ReturnFrame(YuvFrame* frame) override {
    if (!m_frameBuffers.Return(frame)) m_yuvPool.Return(frame);
  }
  void ReturnFrame(VideoFrame* frame) override { m_videoFramePool.Return(frame); }

  // The current late-picture threshold (ns); flush markers and preroll
  // packets clear it.
  int64_t GetSkipUntil() const { return m_skipUntil.load(); }

 private:
  void DecodeThread();
  void ConvertThread();
  void DecodePacket(const IEncodedFrame& packet, VpxPictureDecoder& pictures);
  // A flush marker: both queues emptied, the marker frame sent on. False when
  // the decoder is being destroyed (the queues then stay finished).
  bool FlushForSeek(uint32_t seekNumber);
  // Whether pictures of a chunk at `timestamp` go on (the late-picture test).
  bool IsInTime(int64_t timestamp, VpxPictureDecoder& pictures);
  void ConvertOne(OwnedFrame<YuvFrame> yuv);

  // m_flushMutex serialises the threads' flushes (which reopen the queues)
  // with the destructor's finishing of them; taken before any queue mutex.
  ZemMutex m_flushMutex;
  ZemMutex m_poolMutex;  // guards both pools
  FramePool<YuvFrame> m_yuvPool;
  FramePool<VideoFrame> m_videoFramePool;
  // VP9 pictures are decoded into these and handed on without a copy; they
  // outlive the queues that carry them.
  VpxFrameBuffers m_frameBuffers;
  FrameQueue<YuvFrame, CountLimit> m_yuvQueue;
  PacketQueue* m_packetQueue;  // Borrowed: owned by the parser.
  FrameQueue<VideoFrame, CountLimit> m_frameQueue;
  const VideoMetadata* m_metadata;  // Borrowed: owned by the parser.
  std::atomic<int64_t> m_skipUntil{0};
  std::atomic<bool> m_stop{false};  // set once, by the destructor (under m_flushMutex)
  ZemThread m_decodeThread;
  ZemThread m_convertThread;
  // kUnsupportedCodec from the start for a codec other than VP8 and VP9, or
  // once the decode thread met a picture no path converts.
  std::atomic<VideoDecoderError> m_error{VideoDecoderError::kNone};
  SkippedPacketLog m_skippedPackets{"VpxDecoder"};  // decode thread only
  // The seek number of the last flush marker the conversion thread passed:
  // m_frameQueue holds nothing from before it. The marker YuvFrame carries
  // the number in its timestamp.
  std::atomic<uint32_t> m_passedSeek{0};
};

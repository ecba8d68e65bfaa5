// VideoDecoderBase: the decode and conversion threads, queues, pools, late
// picture skipping and seek handling shared by the video decoders, which
// decode a packet queue (with optional alpha) into BGRA pictures.
//
//   packets --DecodeThread--> m_yuvQueue (5) --ConvertThread--> m_frameQueue (5)
//
// Both picture queues are bounded by bytes too (kYuvQueueBytes,
// kPictureQueueBytes), so large pictures queue fewer (at least 2). The
// conversion thread takes a BGRA picture from its pool only once its output
// queue has room, so no converted picture waits outside the queue.
//
// The decode thread feeds the codec's picture decoder (`Pictures`) and hands
// each picture on as a YuvFrame: in the codec's buffers (`Buffers`) where the
// picture decoder decodes in place, else copied into pooled frames; the
// conversion thread turns YuvFrames into pooled VideoFrames (BGRA plus the
// average colour). A flush marker packet (after a seek) empties both queues
// and travels on as a marker YuvFrame (width 0), so that each thread discards
// only what lies before it. See docs/seeking.md.
// Each picture goes on or not by its own PictureTag (preroll, late), which a
// codec that holds pictures back carries from the picture's packet. Whenever
// the packets run out, for now or at their end, the decode thread takes the
// pictures the codec still holds (Drain); at a flush marker it drops them
// (Flush). At the end of the packets both threads finish their output queue
// and wait until a seek reopens their input.
//
// A codec supplies MakePictures and the optional hooks, checks the track's
// codec (SetUnsupported, or StartDecoding) in its constructor, and calls
// StopDecoding first in its destructor.
// Its own .cc file instantiates the template from VideoDecoderBase_impl.h.
//
// Threads: DecodeThread and ConvertThread run the hooks; GetFrameQueue,
// SetSkipUntil, GetError, CatchUpWithSeek and GetSkipUntil may be called
// from any thread.
//
// Ownership: the packet queue and the metadata belong to the caller and must
// outlive the decoder; the caller finishes the packet queue before destroying
// the decoder. The decoder owns both frame queues, both pools and the codec's
// buffers; frames taken from GetFrameQueue() go back to the pool through
// FrameOwner<VideoFrame>. Not copyable.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZEMMemory.h"
#include "ZemMutex.h"
#include "ZemThread.h"
#include "decode/video/IVideoDecoder.h"
#include "decode/video/PictureTag.h"
#include "media/FramePool.h"
#include "media/FrameQueue.h"
#include "media/Metadata.h"

template <class Pictures, class Buffers>
class VideoDecoderBase : public IVideoDecoder,
                         public FrameOwner<YuvFrame>,
                         public FrameOwner<VideoFrame>,
                         public ZemTrackedObject {
 public:
  using PacketQueue = FrameQueue<IEncodedFrame, CountLimit>;
  static constexpr uint32_t kQueueLimit = 5;
  // The queues' byte bounds (PictureLimit): five 1080p pictures fit in
  // either (BGRA 41 MB, 4:2:0 with alpha 30 MB), so up to 1080p the count
  // bound rules; of 4K pictures (BGRA 33 MB, 4:2:0 13.5 MB) two are queued,
  // which is all a steady 60 Hz needs and saves 140 MB against five each.
  static constexpr uint64_t kYuvQueueBytes = uint64_t{32} << 20;
  static constexpr uint64_t kPictureQueueBytes = uint64_t{64} << 20;
  // A late key frame this close to the threshold is still shown (ns).
  static constexpr uint64_t kKeyFrameAllowance = 10000000;

  // The decoder's names, all string literals: `owner` names the mutexes.
  struct Names {
    const char* owner;
    const char* decodeThread;
    const char* convertThread;
    const char* decodeZone;
    const char* convertZone;
  };

  VideoDecoderBase(const VideoDecoderBase&) = delete;
  VideoDecoderBase& operator=(const VideoDecoderBase&) = delete;

  FrameQueue<VideoFrame, PictureLimit>* GetFrameQueue() override { return &m_frameQueue; }
  void SetSkipUntil(int64_t time) override { m_skipUntil.store(time); }
  VideoDecoderError GetError() override { return m_error.load(); }
  bool CatchUpWithSeek(uint32_t seekNumber) override;
  uint64_t GetLateDropCount() const override { return m_lateDrops.load(); }

  void ReturnFrame(YuvFrame* frame) override {
    if (!m_buffers.Return(frame)) m_yuvPool.Return(frame);
  }
  void ReturnFrame(VideoFrame* frame) override { m_videoFramePool.Return(frame); }

  // The current late-picture threshold (ns); flush markers and preroll
  // packets clear it.
  int64_t GetSkipUntil() const { return m_skipUntil.load(); }

 protected:
  VideoDecoderBase(const Names& names, const VideoMetadata* metadata, PacketQueue* packets);
  ~VideoDecoderBase() override { StopDecoding(); }

  // The track's codec is not this decoder's: no threads, kUnsupportedCodec.
  void SetUnsupported() { m_error.store(VideoDecoderError::kUnsupportedCodec); }
  // Starts both threads.
  void StartDecoding();
  // Finishes both queues and joins the threads; idempotent.
  void StopDecoding();

  // The picture decoder of the decode thread, decoding into `buffers`.
  virtual Pictures MakePictures(Buffers* buffers) = 0;
  // A chunk at `timestamp` (ns) could not be decoded and is skipped.
  virtual void OnUndecodable(int64_t /*timestamp*/) {}
  // A picture went on; `outputFull` when it met a full (or finished) queue.
  virtual void OnPictureHandedOn(Pictures& /*pictures*/, bool /*outputFull*/) {}
  // Whether the picture decoder dropped pictures no path converts (an error).
  virtual bool MetUnconvertible(const Pictures& /*pictures*/) const { return false; }

  const VideoMetadata* m_metadata;  // Borrowed: owned by the parser.

 private:
  void DecodeThread();
  void ConvertThread();
  void DecodePacket(const IEncodedFrame& packet, Pictures& pictures);
  // Hands the pictures that came out on to the conversion thread, those that
  // Admits.
  void HandOn(Pictures& pictures);
  // Drains the codec and hands on what it held.
  void HandOnHeld(Pictures& pictures);
  // A preroll picture is not shown (and clears the threshold); a late one is
  // counted and dropped.
  bool Admits(const PictureTag& tag);
  // A flush marker: both queues emptied, the marker frame sent on. False when
  // the decoder is being destroyed (the queues then stay finished).
  bool FlushForSeek(uint32_t seekNumber);
  // Whether a picture goes on by the late-picture test.
  bool IsInTime(const PictureTag& tag) const;
  void ConvertOne(OwnedFrame<YuvFrame> yuv);

  const Names m_names;
  // m_flushMutex serialises the threads' flushes (which reopen the queues)
  // with the destructor's finishing of them; taken before any queue mutex.
  ZemMutex m_flushMutex;
  ZemMutex m_poolMutex;  // guards both pools
  FramePool<YuvFrame> m_yuvPool;
  FramePool<VideoFrame> m_videoFramePool;
  // Pictures are decoded into these and, where they can, handed on without a
  // copy; they outlive the queues that carry them.
  Buffers m_buffers;
  FrameQueue<YuvFrame, PictureLimit> m_yuvQueue;
  PacketQueue* m_packetQueue;  // Borrowed: owned by the parser.
  FrameQueue<VideoFrame, PictureLimit> m_frameQueue;
  std::atomic<int64_t> m_skipUntil{0};
  std::atomic<bool> m_stop{false};  // set once, by StopDecoding (under m_flushMutex)
  ZemThread m_decodeThread;
  ZemThread m_convertThread;
  // kUnsupportedCodec from the start for another codec, or once the decode
  // thread met a picture no path converts.
  std::atomic<VideoDecoderError> m_error{VideoDecoderError::kNone};
  // The seek number of the last flush marker the conversion thread passed:
  // m_frameQueue holds nothing from before it. The marker YuvFrame carries
  // the number in its timestamp.
  std::atomic<uint32_t> m_passedSeek{0};
  // Late pictures dropped, by either thread; also in "VideoPlayer/latePicturesDropped".
  std::atomic<uint64_t> m_lateDrops{0};
};

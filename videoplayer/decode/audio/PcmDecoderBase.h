// PcmDecoderBase: the decode thread, queues and seek handling shared by the
// audio decoders, which decode a packet queue into interleaved 16-bit PCM
// blocks on a thread of their own.
//
// The first block after start and after every flush marker is a start marker
// (0 channels, 0 samples) carrying the time of the samples that follow; a
// flush marker that no samples follow gets one too, with the flush marker's
// time, before the output is finished. See docs/seeking.md.
// A packet that cannot be decoded is skipped (the first one logged) and the
// decoding goes on with the next.
// Loop mode: the sinks play the blocks one after the other whatever their
// times, so a pass after the first is lined up with the time a start marker
// would give it (the codec asks for one as at the start: PushStartMarker):
// silence fills the gap when the samples before it end earlier (a Duration
// longer than the audio, as ffmpeg writes for Opus: it includes the
// CodecDelay), and the pass's first samples are cut when they end later.
// Each pass then plays as the first does against its times, and the passes
// do not drift against the pictures.
// At the end of the packets the thread finishes the output queue and stays,
// polling, until a seek reopens the packet queue.
//
// The blocks' format is the codec header's (SetOutputFormat, from the
// set-up): the track's Channels and SamplingFrequency elements are only a
// hint, and a mismatch is logged once. Blocks come in WAVE channel order.
//
// A codec supplies its set-up (then calls StartDecoding), DecodePacket (which
// also decides what a preroll packet does), OnFlushMarker (what a seek
// resets) and OnLoopPassStart (what a loop pass resets: the stream starts
// again, so it decodes as at the start). Its destructor calls StopDecoding
// before freeing codec state.
//
// Threads: the decode thread runs DecodeThread and the codec's hooks;
// CatchUpWithSeek, GetFrameQueue, GetError and GetOutputMetadata (written
// only by the set-up) may be called from any thread.
//
// Ownership: the packet queue and the metadata belong to the caller and must
// outlive the decoder; the caller finishes the packet queue before destroying
// the decoder. The decoder owns its output queue and PCM pool; blocks taken
// from GetFrameQueue() go back through FrameOwner<PcmFrame>. Not copyable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ZEMMemory.h"
#include "ZemMutex.h"
#include "ZemThread.h"
#include "decode/audio/IAudioDecoder.h"
#include "decode/video/SkippedPacketLog.h"
#include "media/FramePool.h"
#include "media/FrameQueue.h"
#include "media/Metadata.h"

class PcmDecoderBase : public IAudioDecoder, public FrameOwner<PcmFrame>, public ZemTrackedObject {
 public:
  using PacketQueue = FrameQueue<IEncodedFrame, SpanLimit>;
  static constexpr uint32_t kQueueLimit = 30;
  // A codec of short packets gathers consecutive blocks into one of up to
  // this many samples before they are queued (SetGathering), so that the
  // consumer (and this thread) wakes once per gathered block rather than
  // once per packet. What is gathered goes on whenever the packets run out,
  // before a start marker, at a loop pass, at a skipped packet (or one
  // without a chunk) and when full; blocks of more than half of it are
  // queued as they are.
  static constexpr uint32_t kGatherSamples = 4096;

  PcmDecoderBase(const PcmDecoderBase&) = delete;
  PcmDecoderBase& operator=(const PcmDecoderBase&) = delete;

  FrameQueue<PcmFrame, CountLimit>* GetFrameQueue() override { return &m_frameQueue; }
  AudioDecoderError GetError() override { return m_error.load(); }
  bool CatchUpWithSeek(uint32_t seekNumber) override;
  const AudioMetadata* GetOutputMetadata() override;

  void ReturnFrame(PcmFrame* frame) override { m_pcmPool.Return(frame); }

 protected:
  // `owner` names the mutexes and the decoder in the log, `zone` is the
  // decode thread's profiler zone (both string literals); `otherSizeFrames`
  // as for FramePool.
  PcmDecoderBase(const char* owner, const char* zone, const AudioMetadata* metadata,
                 PacketQueue* packets, size_t otherSizeFrames = 1);
  ~PcmDecoderBase() override = default;

  // The most channels and the highest rate a stream may have.
  static constexpr uint32_t kMaxChannels = 255;
  static constexpr int64_t kMaxRate = 384000;

  // Takes the codec header's channel count and rate as the blocks' format;
  // false for values no output plays (no channels or more than kMaxChannels,
  // a rate of 0 or above kMaxRate). Logs one line when the track's elements
  // say otherwise. Set-up only (before StartDecoding).
  bool SetOutputFormat(uint32_t channels, int64_t rate);
  uint32_t OutputChannels() const { return m_output.channels; }

  // Marks the decoder set up and starts the decode thread.
  void StartDecoding(const char* threadName);
  // Finishes the output queue and joins the thread; idempotent.
  void StopDecoding();

  // Decodes one packet (preroll ones included); pushes the start marker
  // first while startPending is set (see PushStartMarker).
  virtual void DecodePacket(const IEncodedFrame& packet, bool& startPending) = 0;
  // Called on the decode thread after the flush for a flush marker.
  virtual void OnFlushMarker() {}
  // Called on the decode thread before a packet that starts a loop pass
  // (IEncodedFrame::StartsLoopPass) is decoded.
  virtual void OnLoopPassStart() {}

  // False when no block was free for the marker. At the start of a loop pass
  // no marker is queued: `timestamp` is the time the pass lines up with.
  bool PushStartMarker(int64_t timestamp);
  // Gathers blocks (see kGatherSamples) from now on; before decoding starts.
  void SetGathering() { m_gathering = true; }
  // Queues a block of samples (the codecs queue every one through here); at
  // the start of a loop pass it first lines the block up with its time.
  // Decode thread only.
  void QueueBlock(PcmFrame* frame);
  // A packet (or chunk) at `timestamp` could not be decoded and is skipped;
  // the first one is logged. Decode thread only.
  void SkipUndecodable(int64_t timestamp) {
    QueueGathered();  // the samples after the gap start a block of their own
    m_skippedPackets.Skipped(timestamp);
  }
  bool Stopping() const { return m_stop.load(); }

  const AudioMetadata* m_metadata;  // Borrowed: owned by the parser.
  AudioMetadata m_output;           // the blocks' format, without setup data; set-up only

 private:
  void DecodeThread();
  bool FlushForSeek(uint32_t seekNumber);
  // Lines the pass up with `time` before `frame`: queues silence, or cuts
  // the samples that follow (m_cutPending).
  void LineUpWithPass(int64_t time, const PcmFrame& frame);
  // Cuts what m_cutPending says from the front of `frame`; false when the
  // whole frame went (back to the pool).
  bool CutFront(PcmFrame* frame);
  void QueueSilence(int64_t samples, uint32_t channels, uint32_t chunk);
  // Takes `frame` into the block being gathered (or queues it as it is
  // when it is long, or no block is free to gather into).
  void Gather(PcmFrame* frame);
  // Queues the block being gathered, if any.
  void QueueGathered();
  // Gives the block being gathered back to the pool (a seek, stopping).
  void DropGathered();
  // The media time at which the next sample queued plays.
  int64_t NextSampleTime() const;

  const char* m_owner;
  const char* m_zone;
  SkippedPacketLog m_skippedPackets;
  // Serialises the thread's flush (which reopens m_frameQueue) with the
  // destructor's finishing of it; taken before any queue mutex.
  ZemMutex m_flushMutex;
  ZemMutex m_poolMutex;  // guards m_pcmPool

 protected:
  FramePool<PcmFrame> m_pcmPool;
  FrameQueue<PcmFrame, CountLimit> m_frameQueue;

 private:
  PacketQueue* m_packetQueue;       // Borrowed: owned by the parser.
  std::atomic<bool> m_stop{false};  // set once, by StopDecoding
  ZemThread m_decodeThread;
  std::atomic<AudioDecoderError> m_error{AudioDecoderError::kUnsupportedCodec};
  // The seek number of the last flush marker passed: m_frameQueue holds
  // nothing from before it (set right after the flush that emptied it).
  std::atomic<uint32_t> m_passedSeek{0};
  // A seek waits for the thread to reach its marker (CatchUpWithSeek said
  // no): silence still to queue for a pass is given up.
  std::atomic<bool> m_seekWaiting{false};
  // Decode thread only: the last start marker's time and the samples queued
  // since (what the sink's clock counts); a loop pass that waits for its
  // time (m_passStart), that has it and waits for its first block
  // (m_passPending, m_passTime), and samples still to cut from its front.
  int64_t m_markerTime = 0;
  uint64_t m_samplesSinceMarker = 0;
  bool m_passStart = false;
  bool m_passPending = false;
  int64_t m_passTime = 0;
  uint64_t m_cutPending = 0;
  bool m_gathering = false;        // set before the thread starts
  PcmFrame* m_gathered = nullptr;  // decode thread only: the block being gathered
};

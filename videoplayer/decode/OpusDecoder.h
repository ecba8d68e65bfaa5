// OpusDecoder: decodes an Opus packet queue into interleaved 16-bit PCM
// blocks at 48 kHz on a thread of its own, with libopus's multistream
// decoder (channel mapping families 0 and 1).
//
// Set-up happens in the constructor from the OpusHead (setupData[0] of the
// AudioMetadata); only a readable header starts the thread (GetError() is
// kUnsupportedCodec until then, and stays so when the header is rejected).
// The header's output gain is applied by libopus. Blocks carry the
// metadata's channel count, in the stream's (Vorbis) channel order: missing
// channels are silent, extra decoded ones are left out.
//
// Start markers, flush markers and the end of the packets are handled as by
// VorbisDecoder (see docs/seeking.md), with these differences:
// - Preroll packets are decoded and their samples dropped: the parser reads
//   an Opus track from the SeekPreRoll before a seek target, and the decoder
//   needs those packets to converge. A flush marker resets the decoder.
// - The header's pre-skip is dropped from the first samples: at start, and
//   after a flush marker when decoding begins within the pre-skip (the
//   packet's time is below the pre-skip's duration).
// - A packet's DiscardPadding is dropped from the end of its samples.
//
// Ownership: the packet queue and the metadata belong to the caller and must
// outlive the decoder; the caller finishes the packet queue before destroying
// the decoder. The decoder owns its output queue, its PCM pool, the libopus
// state and its scratch buffer (tracked blocks); blocks taken from
// GetFrameQueue() go back through FrameOwner<PcmFrame>. Not copyable.
#pragma once

#include <opus/opus_multistream.h>

#include <atomic>
#include <cstdint>

#include "decode/IAudioDecoder.h"
#include "decode/OpusHead.h"
#include "media/FramePool.h"
#include "media/FrameQueue.h"
#include "media/Metadata.h"
#include "ZEMMemory.h"
#include "ZemMutex.h"
#include "ZemThread.h"

class OpusDecoder : public IAudioDecoder, public FrameOwner<PcmFrame>, public ZemTrackedObject {
 public:
  using PacketQueue = FrameQueue<IEncodedFrame, SpanLimit>;
  static constexpr uint32_t kQueueLimit = 30;
  static constexpr int32_t kRate = 48000;
  // The longest Opus packet: 120 ms.
  static constexpr int32_t kMaxPacketSamples = 5760;

  OpusDecoder(const AudioMetadata* metadata, PacketQueue* packets);
  ~OpusDecoder() override;
  OpusDecoder(const OpusDecoder&) = delete;
  OpusDecoder& operator=(const OpusDecoder&) = delete;

  FrameQueue<PcmFrame, CountLimit>* GetFrameQueue() override { return &m_frameQueue; }
  AudioDecoderError GetError() override { return m_error.load(); }
  bool CatchUpWithSeek(uint32_t seekNumber) override;

  void ReturnFrame(PcmFrame* frame) override { m_pcmPool.Return(frame); }

  // Packets (chunks) decoded so far, preroll ones included; for tests.
  uint64_t GetDecodedCount() const { return m_decoded.load(); }

  // Samples at 48 kHz in `ns` nanoseconds, rounded to the nearest.
  static int64_t SamplesIn(int64_t ns);

 private:
  bool SetUp();
  void DecodeThread();
  void DecodePacket(const IEncodedFrame& packet, bool& startPending);
  // Samples of the pre-skip still to drop when decoding starts with a packet
  // at `timestamp` after a reset.
  int64_t PreSkipAt(int64_t timestamp) const;
  // False when no block was free for the marker.
  bool PushStartMarker(int64_t timestamp);
  void DeliverPcm(int64_t timestamp, const int16_t* pcm, int32_t sampleCount);
  bool FlushForSeek(uint32_t seekNumber);

  // Serialises the thread's flush (which reopens m_frameQueue) with the
  // destructor's finishing of it; taken before any queue mutex.
  ZemMutex m_flushMutex;
  ZemMutex m_poolMutex;  // guards m_pcmPool
  FramePool<PcmFrame> m_pcmPool;
  PacketQueue* m_packetQueue;  // Borrowed: owned by the parser.
  FrameQueue<PcmFrame, CountLimit> m_frameQueue;
  const AudioMetadata* m_metadata;  // Borrowed: owned by the parser.
  OpusHead m_head;
  OpusMSDecoder* m_decoder = nullptr;  // own tracked block
  int16_t* m_scratch = nullptr;        // own tracked block: one packet's samples
  // Samples still to drop from the front of the output (the pre-skip); -1:
  // decided by the next packet decoded after a reset. Decode thread only.
  int64_t m_skip = 0;
  std::atomic<uint64_t> m_decoded{0};
  std::atomic<bool> m_stop{false};  // set once, by the destructor
  ZemThread m_decodeThread;
  std::atomic<AudioDecoderError> m_error{AudioDecoderError::kUnsupportedCodec};
  // The seek number of the last flush marker passed: m_frameQueue holds
  // nothing from before it (set right after the flush that emptied it).
  std::atomic<uint32_t> m_passedSeek{0};
};

// VorbisDecoder: decodes a Vorbis packet queue into interleaved 16-bit PCM
// blocks on a thread of its own.
//
// Set-up happens in the constructor from the three header packets of the
// AudioMetadata; only a complete set-up starts the thread (GetError() is
// kUnsupportedCodec until then, and stays so when the headers are rejected). The first block
// after start and after every flush marker is a start marker (0 channels,
// 0 samples) carrying the time of the samples that follow; a flush marker
// that no samples follow gets one too, with the flush marker's time, before
// the output is finished. See docs/seeking.md.
// At the end of the packets the thread finishes the output queue and stays,
// polling, until a seek reopens the packet queue.
//
// Ownership: the packet queue and the metadata belong to the caller and must
// outlive the decoder; the caller finishes the packet queue before destroying
// the decoder. The decoder owns its output queue and PCM pool; blocks taken
// from GetFrameQueue() go back through FrameOwner<PcmFrame>. Not copyable.
#pragma once

#include <vorbis/codec.h>

#include <atomic>
#include <cstdint>

#include "media/FramePool.h"
#include "media/FrameQueue.h"
#include "decode/IAudioDecoder.h"
#include "media/Metadata.h"
#include "ZEMMemory.h"
#include "ZemMutex.h"
#include "ZemThread.h"

class VorbisDecoder : public IAudioDecoder, public FrameOwner<PcmFrame>, public ZemTrackedObject {
 public:
  using PacketQueue = FrameQueue<IEncodedFrame, SpanLimit>;
  static constexpr uint32_t kQueueLimit = 30;
  // Packet numbers given to libvorbis start after the three headers.
  static constexpr int64_t kFirstAudioPacketNumber = 3;

  VorbisDecoder(const AudioMetadata* metadata, PacketQueue* packets);
  ~VorbisDecoder() override;
  VorbisDecoder(const VorbisDecoder&) = delete;
  VorbisDecoder& operator=(const VorbisDecoder&) = delete;

  FrameQueue<PcmFrame, CountLimit>* GetFrameQueue() override { return &m_frameQueue; }
  AudioDecoderError GetError() override { return m_error.load(); }
  bool CatchUpWithSeek(uint32_t seekNumber) override;

  void ReturnFrame(PcmFrame* frame) override { m_pcmPool.Return(frame); }

  // The number the next audio packet will get; never reset by seeks.
  int64_t GetNextPacketNumber() const { return m_packetNumber.load(); }

  // x * 32767 + 0.5 in single precision, truncated toward zero and clamped
  // to the 16-bit range (NaN gives 0).
  static int16_t ConvertSample(float x);

 private:
  bool SetUp();
  void DecodeThread();
  void DecodePacket(const IEncodedFrame& packet, bool& startPending);
  // False when no block was free for the marker.
  bool PushStartMarker(int64_t timestamp);
  void DeliverPcm(int64_t timestamp, int32_t sampleCount, float** pcm);
  bool FlushForSeek(uint32_t seekNumber);

  // Serialises the thread's flush (which reopens m_frameQueue) with the
  // destructor's finishing of it; taken before any queue mutex.
  ZemMutex m_flushMutex;
  ZemMutex m_poolMutex;  // guards m_pcmPool
  FramePool<PcmFrame> m_pcmPool;
  PacketQueue* m_packetQueue;  // Borrowed: owned by the parser.
  FrameQueue<PcmFrame, CountLimit> m_frameQueue;
  const AudioMetadata* m_metadata;  // Borrowed: owned by the parser.
  vorbis_info m_info;
  vorbis_comment m_comment;
  vorbis_dsp_state m_dspState;
  vorbis_block m_block;
  // 0 nothing set up; 1 info and comment initialised; 2 synthesis state and
  // block ready as well. Written by the constructor only.
  int32_t m_setupStage = 0;
  std::atomic<int64_t> m_packetNumber{kFirstAudioPacketNumber};
  std::atomic<bool> m_stop{false};  // set once, by the destructor
  ZemThread m_decodeThread;
  std::atomic<AudioDecoderError> m_error{AudioDecoderError::kUnsupportedCodec};
  // The seek number of the last flush marker passed: m_frameQueue holds
  // nothing from before it (set right after the flush that emptied it).
  std::atomic<uint32_t> m_passedSeek{0};
};

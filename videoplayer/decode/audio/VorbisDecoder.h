// VorbisDecoder: decodes a Vorbis packet queue into interleaved 16-bit PCM
// blocks on a thread of its own.
//
// Set-up happens in the constructor from the three header packets of the
// AudioMetadata; only a complete set-up starts the thread (GetError() is
// kUnsupportedCodec until then, and stays so when the headers are rejected).
// Start markers, flush markers and the end of the packets are handled by
// PcmDecoderBase (see docs/seeking.md); preroll packets are skipped and a
// flush marker keeps the synthesis state. A loop pass restarts the synthesis,
// so that its first packet only primes it again, as at the stream's start
// (continued, it would yield the overlap of the pass before with this one:
// samples the first pass never had). Blocks carry the identification
// header's channel count, in WAVE order.
//
// Threads and Ownership: as for PcmDecoderBase; the decoder also owns its
// libvorbis state.
#pragma once

#include <atomic>
#include <cstdint>
#include <vorbis/codec.h>

#include "decode/audio/PcmDecoderBase.h"
#include "media/Metadata.h"

class VorbisDecoder : public PcmDecoderBase {
 public:
  // Packet numbers given to libvorbis start after the three headers.
  static constexpr int64_t kFirstAudioPacketNumber = 3;

  VorbisDecoder(const AudioMetadata* metadata, PacketQueue* packets);
  ~VorbisDecoder() override;
  VorbisDecoder(const VorbisDecoder&) = delete;
  VorbisDecoder& operator=(const VorbisDecoder&) = delete;

  // The number the next audio packet will get; never reset by seeks.
  int64_t GetNextPacketNumber() const { return m_packetNumber.load(); }

  // x * 32767 + 0.5 in single precision, truncated toward zero and clamped
  // to the 16-bit range (NaN gives 0).
  static int16_t ConvertSample(float x);

 private:
  bool SetUp();
  // Preroll packets are skipped.
  void DecodePacket(const IEncodedFrame& packet, bool& startPending) override;
  void OnLoopPassStart() override;
  // The packets after a seek do not continue the ones before it: the
  // synthesis starts again, so that the first packet after the marker only
  // primes it (as at the stream's start) rather than overlapping the old
  // position's last samples.
  void OnFlushMarker() override;
  void DeliverPcm(int64_t timestamp, int32_t sampleCount, float** pcm);

  vorbis_info m_info;
  vorbis_comment m_comment;
  vorbis_dsp_state m_dspState;
  vorbis_block m_block;
  // 0 nothing set up; 1 info and comment initialised; 2 synthesis state and
  // block ready as well. Written by the constructor only.
  int32_t m_setupStage = 0;
  std::atomic<int64_t> m_packetNumber{kFirstAudioPacketNumber};
};

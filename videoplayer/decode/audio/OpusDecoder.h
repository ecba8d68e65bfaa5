// OpusDecoder: decodes an Opus packet queue into interleaved 16-bit PCM
// blocks at 48 kHz on a thread of its own, with libopus's multistream
// decoder (channel mapping families 0 and 1).
//
// Set-up happens in the constructor from the OpusHead (setupData[0] of the
// AudioMetadata); only a readable header starts the thread (GetError() is
// kUnsupportedCodec until then, and stays so when the header is rejected).
// The header's output gain is applied by libopus. Blocks carry the header's
// channel count in WAVE order (libopus decodes into it through a reordered
// channel mapping).
//
// Start markers, flush markers and the end of the packets are handled by
// PcmDecoderBase (see docs/seeking.md), with these particulars:
// - Preroll packets are decoded and their samples dropped: the parser reads
//   an Opus track from the SeekPreRoll before a seek target, and the decoder
//   needs those packets to converge. A flush marker resets the decoder.
// - The header's pre-skip is dropped from the first samples: at start, at
//   the start of every loop pass (which also resets the decoder, so that
//   each pass decodes like the first), and after a flush marker when
//   decoding begins within the pre-skip (the packet's time is below the
//   pre-skip's duration). The pre-skip may last several packets (2.5 ms
//   ones, or a long pre-skip): it is carried over them until used up.
// - A packet's DiscardPadding is dropped from the end of its samples as a
//   whole: from the chunks before the last too when it is longer than the
//   last one (never more than the samples the pre-skip left).
// - A block's timestamp (and a start marker's) is the media time of its
//   first sample: the packet's time less the track's CodecDelay (WebM Opus
//   timestamps include it), plus the samples of the packet before the
//   block's (earlier chunks, the pre-skip dropped), never below 0. So the
//   first samples after a seek are timed as in a decode from the start.
//   While the pre-skip is being dropped, a block (and the start marker,
//   which comes with the first packet even when the pre-skip takes all of
//   its samples) has the time of the first sample kept, counted from the
//   packet where the dropping began; a loop pass then lines up with the
//   samples it really plays.
//
// Threads and Ownership: as for PcmDecoderBase; the decoder also owns the
// libopus state and its scratch buffer (tracked blocks).
#pragma once

#include <atomic>
#include <cstdint>
#include <opus/opus_multistream.h>

#include "decode/audio/PcmDecoderBase.h"
#include "media/Metadata.h"
#include "media/OpusHead.h"

class OpusDecoder : public PcmDecoderBase {
 public:
  static constexpr int32_t kRate = 48000;
  // The longest Opus packet: 120 ms.
  static constexpr int32_t kMaxPacketSamples = 5760;

  OpusDecoder(const AudioMetadata* metadata, PacketQueue* packets);
  ~OpusDecoder() override;
  OpusDecoder(const OpusDecoder&) = delete;
  OpusDecoder& operator=(const OpusDecoder&) = delete;

  // Packets (chunks) decoded so far, preroll ones included; for tests.
  uint64_t GetDecodedCount() const { return m_decoded.load(); }

  // Samples at 48 kHz in `ns` nanoseconds, rounded to the nearest.
  static int64_t SamplesIn(int64_t ns);
  // Nanoseconds of `samples` samples at 48 kHz, rounded to the nearest.
  static int64_t DurationOf(int64_t samples);

 private:
  bool SetUp();
  // Preroll packets are decoded and their samples dropped.
  void DecodePacket(const IEncodedFrame& packet, bool& startPending) override;
  // The packets after a seek do not continue the ones before it: resets
  // libopus, and the pre-skip is decided again.
  void OnFlushMarker() override;
  // The stream starts again: resets libopus, and the pre-skip is dropped.
  void OnLoopPassStart() override;
  // The samples of one chunk by its TOC byte; 0 when it gives none.
  static int64_t ChunkSamples(const uint8_t* data, uint32_t size);
  // How many of the packet's samples (its chunks' by their TOC bytes) come
  // before its DiscardPadding; INT64_MAX without one.
  static int64_t KeptSamples(const IEncodedFrame& packet);
  // The media time of the sample `into` samples into a packet at `timestamp`.
  int64_t MediaTimeOf(int64_t timestamp, int64_t into) const;
  // The time of a chunk's samples that begin `into` samples into a packet
  // at `timestamp` (after the pre-skip dropped from it), or of the first
  // sample kept while the pre-skip is still being dropped.
  int64_t BlockTime(int64_t timestamp, int64_t into);
  // Samples of the pre-skip still to drop when decoding starts with a packet
  // at `timestamp` after a reset.
  int64_t PreSkipAt(int64_t timestamp) const;
  void DeliverPcm(int64_t timestamp, const int16_t* pcm, int32_t sampleCount);

  OpusHead m_head;
  OpusMSDecoder* m_decoder = nullptr;  // own tracked block
  int16_t* m_scratch = nullptr;        // own tracked block: one packet's samples
  // Samples still to drop from the front of the output (the pre-skip); -1:
  // decided by the next packet decoded after a reset. Decode thread only.
  int64_t m_skip = 0;
  // Where the first sample kept after the pre-skip lies: `into` samples
  // into the packet at `timestamp`, the one where the dropping began (set
  // while `dropping`). Decode thread only.
  struct SkipOrigin {
    int64_t timestamp = 0;
    int64_t into = 0;
    bool dropping = false;
  };
  SkipOrigin m_skipOrigin;
  std::atomic<uint64_t> m_decoded{0};
};

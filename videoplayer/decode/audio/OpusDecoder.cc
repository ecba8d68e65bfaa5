#include "decode/audio/OpusDecoder.h"

#include <algorithm>
#include <cstring>

#include "decode/audio/WaveChannelOrder.h"
#include "decode/video/DecodeAllocationSites.h"

namespace {

// libopus writes output channel c from the mapping's entry c: taking the
// entries in WAVE order makes it decode straight into WAVE order.
void MappingInWaveOrder(const OpusHead& head, uint8_t* mapping) {
  for (uint32_t w = 0; w < head.channels; ++w) {
    mapping[w] = head.mapping[WaveChannelOrder::VorbisSource(head.channels, w)];
  }
}

}  // namespace

OpusDecoder::OpusDecoder(const AudioMetadata* metadata, PacketQueue* packets)
    // The packets' blocks and the gathered ones alternate in the pool all the
    // time: it keeps as many free blocks of the size not asked for last as
    // the output and the gathering hold, so gathered blocks are reused.
    : PcmDecoderBase("OpusDecoder", "OpusDecoder::DecodeThread", metadata, packets,
                     kQueueLimit + 2) {
  if (metadata->codec != AudioCodec::Opus || !SetUp()) return;
  SetGathering();  // packets of 20 ms and less
  StartDecoding("Opus decode");
}

bool OpusDecoder::SetUp() {
  const CodecInitializationData& header = m_metadata->setupData[0];
  if (!OpusHead::Parse(header.data, header.size, &m_head)) return false;
  if (!SetOutputFormat(m_head.channels, kRate)) return false;
  const auto streams = static_cast<int>(m_head.streams);
  const auto coupled = static_cast<int>(m_head.coupledStreams);
  const opus_int32 size = opus_multistream_decoder_get_size(streams, coupled);
  if (size <= 0) return false;
  m_decoder = static_cast<OpusMSDecoder*>(
      ZEMMallocWithTracking(static_cast<uint32_t>(size), decode_sites::kOpusStateTag,
                            decode_sites::kOpusFile, decode_sites::kOpusStateSite));
  const uint64_t scratch = uint64_t{kMaxPacketSamples} * m_head.channels * sizeof(int16_t);
  m_scratch = static_cast<int16_t*>(
      ZEMMallocWithTracking(static_cast<uint32_t>(scratch), decode_sites::kOpusScratchTag,
                            decode_sites::kOpusFile, decode_sites::kOpusScratchSite));
  if (m_decoder == nullptr || m_scratch == nullptr) return false;
  uint8_t mapping[sizeof(m_head.mapping)];
  MappingInWaveOrder(m_head, mapping);
  if (opus_multistream_decoder_init(m_decoder, kRate, static_cast<int>(m_head.channels), streams,
                                    coupled, mapping) != OPUS_OK) {
    return false;
  }
  if (opus_multistream_decoder_ctl(m_decoder, OPUS_SET_GAIN(m_head.outputGain)) != OPUS_OK) {
    return false;
  }
  m_skip = m_head.preSkip;
  return true;
}

OpusDecoder::~OpusDecoder() {
  StopDecoding();
  ZEMFreeWithTracking(m_scratch);
  ZEMFreeWithTracking(m_decoder);
  // m_frameQueue hands its blocks back to the pool as it is destroyed; the
  // pool then frees every block.
}

int64_t OpusDecoder::SamplesIn(int64_t ns) {
  const __int128 scaled = static_cast<__int128>(ns) * kRate + 500000000;
  return static_cast<int64_t>(scaled / 1000000000);
}

int64_t OpusDecoder::DurationOf(int64_t samples) {
  const __int128 scaled = static_cast<__int128>(samples) * 1000000000 + kRate / 2;
  return static_cast<int64_t>(scaled / kRate);
}

void OpusDecoder::OnFlushMarker() {
  opus_multistream_decoder_ctl(m_decoder, OPUS_RESET_STATE);
  m_skip = -1;
  m_skipOrigin.dropping = false;
}

void OpusDecoder::OnLoopPassStart() {
  opus_multistream_decoder_ctl(m_decoder, OPUS_RESET_STATE);
  m_skip = m_head.preSkip;
  m_skipOrigin.dropping = false;
}

int64_t OpusDecoder::BlockTime(int64_t timestamp, int64_t into) {
  if (!m_skipOrigin.dropping) return MediaTimeOf(timestamp, into);
  // Until the pre-skip is used up, every chunk's samples begin with the
  // first sample kept, whose time comes from the packet where the dropping
  // began: a later packet's time less the samples dropped since would add
  // the rounding of both times (1 ms in WebM, for packets of 2.5 ms).
  if (m_skip == 0) m_skipOrigin.dropping = false;
  return MediaTimeOf(m_skipOrigin.timestamp, m_skipOrigin.into);
}

int64_t OpusDecoder::MediaTimeOf(int64_t timestamp, int64_t into) const {
  const __int128 time =
      static_cast<__int128>(timestamp) - m_metadata->codecDelay + DurationOf(into);
  return static_cast<int64_t>(std::min<__int128>(std::max<__int128>(time, 0), INT64_MAX));
}

int64_t OpusDecoder::PreSkipAt(int64_t timestamp) const {
  const int64_t elapsed = timestamp > 0 ? SamplesIn(timestamp) : 0;
  return std::max<int64_t>(0, int64_t{m_head.preSkip} - elapsed);
}

int64_t OpusDecoder::ChunkSamples(const uint8_t* data, uint32_t size) {
  // Every stream of a multistream packet lasts as long as the first, whose
  // TOC (and frame count) opens the chunk also when it is self-delimited.
  const int samples = opus_packet_get_nb_samples(data, static_cast<opus_int32>(size), kRate);
  return samples > 0 ? samples : 0;
}

int64_t OpusDecoder::KeptSamples(const IEncodedFrame& packet) {
  const int64_t padding = packet.GetDiscardPadding();
  if (padding <= 0) return INT64_MAX;
  int64_t total = 0;
  for (int32_t i = 0; i < packet.GetChunkCount(); ++i) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (packet.GetChunk(i, &data, &size) && size <= INT32_MAX) total += ChunkSamples(data, size);
  }
  return total - std::min(SamplesIn(padding), total);
}

void OpusDecoder::DecodePacket(const IEncodedFrame& packet, bool& startPending) {
  const int32_t count = packet.GetChunkCount();
  const int64_t timestamp = packet.GetTimestamp();
  // The DiscardPadding counts back from the end of the block as a whole, so
  // it may reach into the chunks before the last.
  const int64_t kept = KeptSamples(packet);
  int64_t before = 0;  // samples of the packet's earlier chunks
  int64_t start = 0;   // where this chunk begins in the block, by the TOCs
  for (int32_t i = 0; i < count && !Stopping(); ++i) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!packet.GetChunk(i, &data, &size) || size > INT32_MAX) {
      SkipUndecodable(timestamp);
      continue;
    }
    const int64_t chunkStart = start;
    if (kept != INT64_MAX) start += ChunkSamples(data, size);
    int samples = opus_multistream_decode(m_decoder, data, static_cast<opus_int32>(size), m_scratch,
                                          kMaxPacketSamples, 0);
    m_decoded.fetch_add(1);
    if (samples < 0) {
      SkipUndecodable(timestamp);
      continue;
    }
    if (m_skip < 0) m_skip = PreSkipAt(timestamp);
    if (m_skip > 0 && !m_skipOrigin.dropping) m_skipOrigin = {timestamp, before + m_skip, true};
    int32_t first = static_cast<int32_t>(std::min<int64_t>(m_skip, samples));
    m_skip -= first;
    const int64_t blockTime = BlockTime(timestamp, before + first);
    before += samples;
    if (kept - chunkStart < samples) {
      samples = static_cast<int32_t>(std::max<int64_t>(first, kept - chunkStart));
    }
    if (packet.IsPreroll()) continue;  // decoded only to converge
    bool deliver = true;
    if (startPending) {
      // As for Vorbis: the marker precedes the first samples after start or
      // a seek; without a marker block the samples are dropped and the marker
      // is tried again with the next packet.
      deliver = PushStartMarker(blockTime);
      startPending = !deliver;
    }
    if (deliver && samples > first) {
      DeliverPcm(blockTime, m_scratch + size_t{m_head.channels} * first, samples - first);
    }
  }
}

void OpusDecoder::DeliverPcm(int64_t timestamp, const int16_t* pcm, int32_t sampleCount) {
  const uint32_t channels = m_head.channels;
  const auto samples = static_cast<uint32_t>(sampleCount);
  PcmFrame* frame = m_pcmPool.Acquire({channels, samples});
  if (frame == nullptr) return;  // this block is dropped
  frame->timestamp = timestamp;
  frame->sampleCount = samples;
  frame->channels = channels;
  std::memcpy(frame->samples, pcm, size_t{channels} * samples * sizeof(int16_t));
  QueueBlock(frame);
}

#include "decode/OpusDecoder.h"

#include <algorithm>
#include <memory>

#include "decode/DecodeAllocationSites.h"
#include "media/AwaitReopen.h"
#include "vesk.h"

OpusDecoder::OpusDecoder(const AudioMetadata* metadata, PacketQueue* packets)
    : m_flushMutex("OpusDecoder", "m_flushMutex", 0),
      m_poolMutex("OpusDecoder", "m_poolMutex", 0),
      m_pcmPool(m_poolMutex),
      m_packetQueue(packets),
      m_frameQueue(CountLimit{kQueueLimit}, this),
      m_metadata(metadata) {
  if (metadata->codec != AudioCodec::Opus || !SetUp()) return;
  m_error.store(AudioDecoderError::kNone);
  m_decodeThread = ZemThread(&OpusDecoder::DecodeThread, this, "Opus decode");
}

bool OpusDecoder::SetUp() {
  const CodecInitializationData& header = m_metadata->setupData[0];
  if (!OpusHead::Parse(header.data, header.size, &m_head)) return false;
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
  if (opus_multistream_decoder_init(m_decoder, kRate, static_cast<int>(m_head.channels), streams,
                                    coupled, m_head.mapping) != OPUS_OK) {
    return false;
  }
  if (opus_multistream_decoder_ctl(m_decoder, OPUS_SET_GAIN(m_head.outputGain)) != OPUS_OK) {
    return false;
  }
  m_skip = m_head.preSkip;
  return true;
}

OpusDecoder::~OpusDecoder() {
  {
    ZemScopedLock lock(m_flushMutex);
    m_frameQueue.SetFinished();
    m_stop.store(true);
  }
  if (m_decodeThread.IsJoinable()) m_decodeThread.Join();
  ZEMFreeWithTracking(m_scratch);
  ZEMFreeWithTracking(m_decoder);
  // m_frameQueue hands its blocks back to the pool as it is destroyed; the
  // pool then frees every block.
}

int64_t OpusDecoder::SamplesIn(int64_t ns) {
  // The product needs 128 bits: ns * 48000 passes 63 bits after about 53 hours. Adding half the
  // divisor rounds, so 20833 ns gives 1 sample where truncation would give 0.
  const __int128 scaled = static_cast<__int128>(ns) * kRate + 500000000;
  return static_cast<int64_t>(scaled / 1000000000);
}

bool OpusDecoder::FlushForSeek(uint32_t seekNumber) {
  ZemScopedLock lock(m_flushMutex);
  if (m_stop.load()) return false;
  m_frameQueue.Flush();
  m_passedSeek.store(seekNumber);
  return true;
}

// Under m_flushMutex, so the thread's own flush for the marker cannot come
// between the test and this flush (which would lose the new start marker).
bool OpusDecoder::CatchUpWithSeek(uint32_t seekNumber) {
  ZemScopedLock lock(m_flushMutex);
  if (m_passedSeek.load() >= seekNumber) return true;
  if (!m_stop.load()) m_frameQueue.Flush();
  return false;
}

void OpusDecoder::DecodeThread() {
  tmTaskletZone zone(2, "OpusDecoder::DecodeThread");
  bool startPending = true;
  int64_t seekStart = -1;  // the last flush marker's time (-1: none yet)
  while (!m_stop.load()) {
    std::unique_ptr<IEncodedFrame> packet = m_packetQueue->Pop();
    if (!packet) {
      // A seek at or after the end of the audio yields no samples; its start
      // marker still comes, so that the sink drops the audio from before it.
      if (startPending && seekStart != -1 && PushStartMarker(seekStart)) startPending = false;
      m_frameQueue.SetFinished();
      if (!AwaitReopen(*m_packetQueue, m_stop)) break;
      continue;
    }
    if (packet->IsFlushMarker()) {
      // The packets after a seek do not continue the ones before it.
      if (!FlushForSeek(packet->GetSeekNumber())) break;
      opus_multistream_decoder_ctl(m_decoder, OPUS_RESET_STATE);
      m_skip = -1;
      startPending = true;
      seekStart = packet->GetTimestamp();
      continue;
    }
    DecodePacket(*packet, startPending);
  }
}

int64_t OpusDecoder::PreSkipAt(int64_t timestamp) const {
  // With a pre-skip of 312, a packet at 0 leaves 312 to drop, one at 2 ms (96 samples) leaves 216,
  // and one at 20 ms leaves none.
  const int64_t elapsed = timestamp > 0 ? SamplesIn(timestamp) : 0;
  return std::max<int64_t>(0, int64_t{m_head.preSkip} - elapsed);
}

void OpusDecoder::DecodePacket(const IEncodedFrame& packet, bool& startPending) {
  const int32_t count = packet.GetChunkCount();
  const int64_t timestamp = packet.GetTimestamp();
  const int64_t padding = packet.GetDiscardPadding();
  for (int32_t i = 0; i < count && !m_stop.load(); ++i) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!packet.GetChunk(i, &data, &size) || size > INT32_MAX) continue;
    int samples = opus_multistream_decode(m_decoder, data, static_cast<opus_int32>(size),
                                          m_scratch, kMaxPacketSamples, 0);
    m_decoded.fetch_add(1);
    if (samples < 0) continue;  // a damaged packet is skipped
    if (m_skip < 0) m_skip = PreSkipAt(timestamp);
    int32_t first = static_cast<int32_t>(std::min<int64_t>(m_skip, samples));
    m_skip -= first;
    if (i == count - 1 && padding > 0) {
      samples -= static_cast<int32_t>(std::min<int64_t>(SamplesIn(padding), samples - first));
    }
    if (packet.IsPreroll()) continue;  // decoded only to converge
    bool deliver = true;
    if (startPending) {
      // As for Vorbis: the marker precedes the first samples after start or
      // a seek; without a marker block the samples are dropped and the marker
      // is tried again with the next packet.
      deliver = PushStartMarker(timestamp);
      startPending = !deliver;
    }
    if (deliver && samples > first) {
      DeliverPcm(timestamp, m_scratch + size_t{m_head.channels} * first, samples - first);
    }
  }
}

bool OpusDecoder::PushStartMarker(int64_t timestamp) {
  PcmFrame* marker = m_pcmPool.Acquire({0, 0});
  if (marker == nullptr) return false;
  marker->timestamp = timestamp;
  marker->sampleCount = 0;
  marker->channels = 0;
  m_frameQueue.Push(marker);
  return true;
}

void OpusDecoder::DeliverPcm(int64_t timestamp, const int16_t* pcm, int32_t sampleCount) {
  const uint32_t channels = m_metadata->channels;
  const uint32_t decoded = m_head.channels;
  const auto samples = static_cast<uint32_t>(sampleCount);
  PcmFrame* frame = m_pcmPool.Acquire({channels, samples});
  if (frame == nullptr) return;  // this block is dropped
  frame->timestamp = timestamp;
  frame->sampleCount = samples;
  frame->channels = channels;
  for (uint32_t j = 0; j < samples; ++j) {
    int16_t* out = frame->samples + size_t{j} * channels;
    const int16_t* in = pcm + size_t{j} * decoded;
    for (uint32_t c = 0; c < channels; ++c) out[c] = c < decoded ? in[c] : 0;
  }
  m_frameQueue.Push(frame);
}

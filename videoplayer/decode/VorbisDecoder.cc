#include "decode/VorbisDecoder.h"

#include <memory>

#include "media/AwaitReopen.h"
#include "vesk.h"

namespace {

ogg_packet MakePacket(const uint8_t* data, uint32_t size, bool beginning, int64_t granule,
                      int64_t number) {
  ogg_packet packet{};
  packet.packet = const_cast<unsigned char*>(data);  // libvorbis only reads it
  packet.bytes = static_cast<long>(size);
  packet.b_o_s = beginning ? 1 : 0;
  packet.e_o_s = 0;
  packet.granulepos = granule;
  packet.packetno = number;
  return packet;
}

}  // namespace

VorbisDecoder::VorbisDecoder(const AudioMetadata* metadata, PacketQueue* packets)
    : m_flushMutex("VorbisDecoder", "m_flushMutex", 0),
      m_poolMutex("VorbisDecoder", "m_poolMutex", 0),
      // A stream's blocks come in the few sizes its two block lengths give,
      // alternating packet by packet: every size stays pooled.
      m_pcmPool(m_poolMutex, FramePool<PcmFrame>::kEverySize),
      m_packetQueue(packets),
      m_frameQueue(CountLimit{kQueueLimit}, this),
      m_metadata(metadata) {
  if (metadata->codec != AudioCodec::Vorbis || !SetUp()) return;
  m_error.store(AudioDecoderError::kNone);
  m_decodeThread = ZemThread(&VorbisDecoder::DecodeThread, this, "Vorbis decode");
}

bool VorbisDecoder::SetUp() {
  vorbis_info_init(&m_info);
  vorbis_comment_init(&m_comment);
  m_setupStage = 1;
  for (int i = 0; i < 3; ++i) {
    const CodecInitializationData& header = m_metadata->setupData[i];
    if (header.data == nullptr || header.size == 0) return false;
    ogg_packet packet = MakePacket(header.data, header.size, i == 0, 0, i);
    if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0) return false;
  }
  if (vorbis_synthesis_init(&m_dspState, &m_info) != 0) return false;
  if (vorbis_block_init(&m_dspState, &m_block) != 0) {
    vorbis_dsp_clear(&m_dspState);
    return false;
  }
  m_setupStage = 2;
  return true;
}

VorbisDecoder::~VorbisDecoder() {
  {
    ZemScopedLock lock(m_flushMutex);
    m_frameQueue.SetFinished();
    m_stop.store(true);
  }
  if (m_decodeThread.IsJoinable()) m_decodeThread.Join();
  if (m_setupStage == 2) {
    vorbis_block_clear(&m_block);
    vorbis_dsp_clear(&m_dspState);
  }
  if (m_setupStage >= 1) {
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
  }
  // m_frameQueue hands its blocks back to the pool as it is destroyed; the
  // pool then frees every block.
}

int16_t VorbisDecoder::ConvertSample(float x) {
  const float scaled = x * 32767.0f + 0.5f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled > -32768.0f) return static_cast<int16_t>(static_cast<int32_t>(scaled));
  if (scaled <= -32768.0f) return -32768;
  return 0;  // NaN
}

bool VorbisDecoder::FlushForSeek(uint32_t seekNumber) {
  ZemScopedLock lock(m_flushMutex);
  if (m_stop.load()) return false;
  m_frameQueue.Flush();
  m_passedSeek.store(seekNumber);
  return true;
}

// Under m_flushMutex, so the thread's own flush for the marker cannot come
// between the test and this flush (which would lose the new start marker).
bool VorbisDecoder::CatchUpWithSeek(uint32_t seekNumber) {
  ZemScopedLock lock(m_flushMutex);
  if (m_passedSeek.load() >= seekNumber) return true;
  if (!m_stop.load()) m_frameQueue.Flush();
  return false;
}

void VorbisDecoder::DecodeThread() {
  tmTaskletZone zone(2, "VorbisDecoder::DecodeThread");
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
      // The synthesis state is kept: the packets after a seek continue it.
      if (!FlushForSeek(packet->GetSeekNumber())) break;
      startPending = true;
      seekStart = packet->GetTimestamp();
      continue;
    }
    if (packet->IsPreroll()) continue;
    DecodePacket(*packet, startPending);
  }
}

void VorbisDecoder::DecodePacket(const IEncodedFrame& packet, bool& startPending) {
  const int32_t count = packet.GetChunkCount();
  const int64_t timestamp = packet.GetTimestamp();
  for (int32_t i = 0; i < count && !m_stop.load(); ++i) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!packet.GetChunk(i, &data, &size)) continue;
    ogg_packet chunk = MakePacket(data, size, false, -1, m_packetNumber.fetch_add(1));
    if (vorbis_synthesis(&m_block, &chunk) != 0) continue;
    if (vorbis_synthesis_blockin(&m_dspState, &m_block) != 0) continue;
    float** pcm = nullptr;
    int32_t available = vorbis_synthesis_pcmout(&m_dspState, &pcm);
    bool deliver = true;
    if (startPending) {
      // The marker precedes the first samples after start or a seek, even
      // when this packet yields none. Without a marker block the samples are
      // dropped and the marker is tried again with the next packet.
      deliver = PushStartMarker(timestamp);
      startPending = !deliver;
    }
    while (available > 0 && !m_stop.load()) {
      if (deliver) DeliverPcm(timestamp, available, pcm);
      if (vorbis_synthesis_read(&m_dspState, available) != 0) break;
      available = vorbis_synthesis_pcmout(&m_dspState, &pcm);
    }
  }
}

bool VorbisDecoder::PushStartMarker(int64_t timestamp) {
  PcmFrame* marker = m_pcmPool.Acquire({0, 0});
  if (marker == nullptr) return false;
  marker->timestamp = timestamp;
  marker->sampleCount = 0;
  marker->channels = 0;
  m_frameQueue.Push(marker);
  return true;
}

void VorbisDecoder::DeliverPcm(int64_t timestamp, int32_t sampleCount, float** pcm) {
  const uint32_t channels = m_metadata->channels;
  const uint32_t samples = static_cast<uint32_t>(sampleCount);
  PcmFrame* frame = m_pcmPool.Acquire({channels, samples});
  if (frame == nullptr) return;  // this block is dropped
  frame->timestamp = timestamp;
  frame->sampleCount = samples;
  frame->channels = channels;
  // Channels the stream does not have are silent; extra ones are ignored.
  const uint32_t decoded =
      m_info.channels > 0 ? static_cast<uint32_t>(m_info.channels) : 0u;
  for (uint32_t c = 0; c < channels; ++c) {
    int16_t* out = frame->samples + c;
    if (c < decoded) {
      const float* in = pcm[c];
      for (uint32_t j = 0; j < samples; ++j) out[size_t{j} * channels] = ConvertSample(in[j]);
    } else {
      for (uint32_t j = 0; j < samples; ++j) out[size_t{j} * channels] = 0;
    }
  }
  m_frameQueue.Push(frame);
}

#include "decode/audio/VorbisDecoder.h"

#include "decode/audio/WaveChannelOrder.h"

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
    // A stream's blocks come in the few sizes its two block lengths give,
    // alternating packet by packet: every size stays pooled.
    : PcmDecoderBase("VorbisDecoder", "VorbisDecoder::DecodeThread", metadata, packets,
                     FramePool<PcmFrame>::kEverySize) {
  if (metadata->codec != AudioCodec::Vorbis || !SetUp()) return;
  StartDecoding("Vorbis decode");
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
  if (!SetOutputFormat(static_cast<uint32_t>(m_info.channels), m_info.rate)) return false;
  if (vorbis_synthesis_init(&m_dspState, &m_info) != 0) return false;
  if (vorbis_block_init(&m_dspState, &m_block) != 0) {
    vorbis_dsp_clear(&m_dspState);
    return false;
  }
  m_setupStage = 2;
  return true;
}

VorbisDecoder::~VorbisDecoder() {
  StopDecoding();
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

void VorbisDecoder::OnLoopPassStart() { vorbis_synthesis_restart(&m_dspState); }

void VorbisDecoder::OnFlushMarker() { vorbis_synthesis_restart(&m_dspState); }

void VorbisDecoder::DecodePacket(const IEncodedFrame& packet, bool& startPending) {
  if (packet.IsPreroll()) return;
  const int32_t count = packet.GetChunkCount();
  const int64_t timestamp = packet.GetTimestamp();
  for (int32_t i = 0; i < count && !Stopping(); ++i) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!packet.GetChunk(i, &data, &size)) {
      SkipUndecodable(timestamp);
      continue;
    }
    ogg_packet chunk = MakePacket(data, size, false, -1, m_packetNumber.fetch_add(1));
    if (vorbis_synthesis(&m_block, &chunk) != 0 ||
        vorbis_synthesis_blockin(&m_dspState, &m_block) != 0) {
      SkipUndecodable(timestamp);
      continue;
    }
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
    while (available > 0 && !Stopping()) {
      if (deliver) DeliverPcm(timestamp, available, pcm);
      if (vorbis_synthesis_read(&m_dspState, available) != 0) break;
      available = vorbis_synthesis_pcmout(&m_dspState, &pcm);
    }
  }
}

void VorbisDecoder::DeliverPcm(int64_t timestamp, int32_t sampleCount, float** pcm) {
  const uint32_t channels = OutputChannels();
  const uint32_t samples = static_cast<uint32_t>(sampleCount);
  PcmFrame* frame = m_pcmPool.Acquire({channels, samples});
  if (frame == nullptr) return;  // this block is dropped
  frame->timestamp = timestamp;
  frame->sampleCount = samples;
  frame->channels = channels;
  for (uint32_t c = 0; c < channels; ++c) {
    int16_t* out = frame->samples + c;
    const float* in = pcm[WaveChannelOrder::VorbisSource(channels, c)];
    for (uint32_t j = 0; j < samples; ++j) out[size_t{j} * channels] = ConvertSample(in[j]);
  }
  QueueBlock(frame);
}

#include "decode/audio/PcmDecoderBase.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "vesk.h"

namespace {

const ZEM::LogChannel kLogChannel = {"_videoplayer", "Main"};

}  // namespace

PcmDecoderBase::PcmDecoderBase(const char* owner, const char* zone, const AudioMetadata* metadata,
                               PacketQueue* packets, size_t otherSizeFrames)
    : m_metadata(metadata),
      m_owner(owner),
      m_zone(zone),
      m_skippedPackets(owner),
      m_flushMutex(owner, "m_flushMutex", 0),
      m_poolMutex(owner, "m_poolMutex", 0),
      m_pcmPool(m_poolMutex, otherSizeFrames),
      m_frameQueue(CountLimit{kQueueLimit}, this),
      m_packetQueue(packets) {}

bool PcmDecoderBase::SetOutputFormat(uint32_t channels, int64_t rate) {
  if (channels == 0 || channels > kMaxChannels || rate <= 0 || rate > kMaxRate) return false;
  m_output.codec = m_metadata->codec;
  m_output.channels = channels;
  m_output.bitsPerSample = 16;
  m_output.sampleRate = static_cast<int32_t>(rate);
  if (m_metadata->channels != channels || m_metadata->sampleRate != rate) {
    ZEM::LogFuncChannel(kLogChannel, 0, 0,
                        "%s: the codec header gives %u channels at %d Hz, the track %u channels "
                        "at %d Hz; the header's format plays",
                        m_owner, channels, m_output.sampleRate, m_metadata->channels,
                        m_metadata->sampleRate);
  }
  return true;
}

const AudioMetadata* PcmDecoderBase::GetOutputMetadata() {
  return m_output.channels != 0 ? &m_output : nullptr;
}

void PcmDecoderBase::StartDecoding(const char* threadName) {
  m_error.store(AudioDecoderError::kNone);
  m_decodeThread = ZemThread(&PcmDecoderBase::DecodeThread, this, threadName);
}

void PcmDecoderBase::StopDecoding() {
  {
    ZemScopedLock lock(m_flushMutex);
    m_frameQueue.SetFinished();
    m_stop.store(true);
  }
  // The thread may wait for its input to reopen: it re-tests m_stop.
  if (m_packetQueue != nullptr) m_packetQueue->Wake();
  if (m_decodeThread.IsJoinable()) m_decodeThread.Join();
}

bool PcmDecoderBase::FlushForSeek(uint32_t seekNumber) {
  ZemScopedLock lock(m_flushMutex);
  if (m_stop.load()) return false;
  DropGathered();
  m_frameQueue.Flush();
  m_passedSeek.store(seekNumber);
  m_seekWaiting.store(false);
  return true;
}

// Under m_flushMutex, so the thread's own flush for the marker cannot come
// between the test and this flush (which would lose the new start marker).
bool PcmDecoderBase::CatchUpWithSeek(uint32_t seekNumber) {
  ZemScopedLock lock(m_flushMutex);
  if (m_passedSeek.load() >= seekNumber) return true;
  m_seekWaiting.store(true);
  if (!m_stop.load()) m_frameQueue.Flush();
  return false;
}

void PcmDecoderBase::DecodeThread() {
  tmTaskletZone zone(2, m_zone);
  bool startPending = true;
  int64_t seekStart = -1;  // the last flush marker's time (-1: none yet)
  while (!m_stop.load()) {
    // Out of packets for now or for good: the samples gathered go on rather
    // than wait for packets that may be long in coming.
    if (m_gathered != nullptr && m_packetQueue->Size() == 0) QueueGathered();
    std::unique_ptr<IEncodedFrame> packet = m_packetQueue->Pop();
    if (!packet) {
      // A seek at or after the end of the audio yields no samples; its start
      // marker still comes, so that the sink drops the audio from before it.
      if (startPending && seekStart != -1 && PushStartMarker(seekStart)) startPending = false;
      QueueGathered();  // (a packet flush between the test above and Pop)
      m_frameQueue.SetFinished();
      if (!m_packetQueue->AwaitReopen(m_stop)) break;
      continue;
    }
    if (packet->IsFlushMarker()) {
      if (!FlushForSeek(packet->GetSeekNumber())) break;
      OnFlushMarker();
      startPending = true;
      m_passStart = m_passPending = false;
      m_cutPending = 0;
      seekStart = packet->GetTimestamp();
      continue;
    }
    if (packet->StartsLoopPass()) {
      OnLoopPassStart();
      // The codec asks for a start marker as at the stream's start; before
      // any sample since the start or a seek, that is a real one.
      if (!startPending) m_passStart = startPending = true;
    }
    // A packet without a chunk yields nothing: a gap, as a skipped one is.
    if (packet->GetChunkCount() <= 0) QueueGathered();
    DecodePacket(*packet, startPending);
  }
  DropGathered();  // stopping: back to the pool before the pool goes
}

bool PcmDecoderBase::PushStartMarker(int64_t timestamp) {
  if (m_passStart) {
    m_passStart = false;
    m_passPending = true;
    m_passTime = timestamp;
    return true;
  }
  PcmFrame* marker = m_pcmPool.Acquire({0, 0});
  if (marker == nullptr) return false;
  QueueGathered();  // the samples before the marker go first
  marker->timestamp = timestamp;
  marker->sampleCount = 0;
  marker->channels = 0;
  m_frameQueue.Push(marker);
  m_markerTime = timestamp;
  m_samplesSinceMarker = 0;
  return true;
}

int64_t PcmDecoderBase::NextSampleTime() const {
  const __int128 ns =
      static_cast<__int128>(m_samplesSinceMarker) * 1000000000 / m_output.sampleRate;
  return static_cast<int64_t>(std::min<__int128>(m_markerTime + ns, INT64_MAX));
}

void PcmDecoderBase::QueueBlock(PcmFrame* frame) {
  if (m_passPending) {
    m_passPending = false;
    LineUpWithPass(m_passTime, *frame);
  }
  if (m_cutPending > 0 && !CutFront(frame)) return;
  m_samplesSinceMarker += frame->sampleCount;
  Gather(frame);
}

void PcmDecoderBase::LineUpWithPass(int64_t time, const PcmFrame& frame) {
  QueueGathered();   // the pass, and the silence before it, start blocks of their own
  m_cutPending = 0;  // a cut longer than the pass before ends with it
  const __int128 gapNs = static_cast<__int128>(time) - NextSampleTime();
  const __int128 half = gapNs >= 0 ? 500000000 : -500000000;
  const __int128 gap = (gapNs * m_output.sampleRate + half) / 1000000000;
  if (gap > 0) {
    QueueSilence(static_cast<int64_t>(std::min<__int128>(gap, INT64_MAX)), frame.channels,
                 frame.sampleCount);
  } else if (gap < 0) {
    m_cutPending = static_cast<uint64_t>(std::min<__int128>(-gap, INT64_MAX));
  }
  QueueGathered();
}

bool PcmDecoderBase::CutFront(PcmFrame* frame) {
  if (m_cutPending >= frame->sampleCount) {
    m_cutPending -= frame->sampleCount;
    ReturnFrame(frame);
    return false;
  }
  const auto cut = static_cast<uint32_t>(m_cutPending);
  m_cutPending = 0;
  const size_t channels = frame->channels;
  std::memmove(frame->samples, frame->samples + channels * cut,
               channels * (frame->sampleCount - cut) * sizeof(int16_t));
  frame->sampleCount -= cut;
  frame->timestamp +=
      static_cast<int64_t>(static_cast<__int128>(cut) * 1000000000 / m_output.sampleRate);
  return true;
}

void PcmDecoderBase::QueueSilence(int64_t samples, uint32_t channels, uint32_t chunk) {
  chunk = std::max<uint32_t>(chunk, 1);
  while (samples > 0 && !Stopping() && !m_seekWaiting.load()) {
    const auto count = static_cast<uint32_t>(std::min<int64_t>(samples, chunk));
    PcmFrame* silence = m_pcmPool.Acquire({channels, count});
    if (silence == nullptr) return;  // the pass plays early rather than not at all
    silence->timestamp = NextSampleTime();
    silence->sampleCount = count;
    silence->channels = channels;
    std::memset(silence->samples, 0, size_t{channels} * count * sizeof(int16_t));
    m_samplesSinceMarker += count;
    Gather(silence);
    samples -= count;
  }
}

void PcmDecoderBase::Gather(PcmFrame* frame) {
  const uint32_t channels = frame->channels;
  if (m_gathered != nullptr && (m_gathered->channels != channels ||
                                m_gathered->sampleCount + frame->sampleCount > kGatherSamples)) {
    QueueGathered();
  }
  if (m_gathering && m_gathered == nullptr && frame->sampleCount <= kGatherSamples / 2) {
    m_gathered = m_pcmPool.Acquire({channels, kGatherSamples});
    if (m_gathered != nullptr) {
      m_gathered->timestamp = frame->timestamp;
      m_gathered->sampleCount = 0;
      m_gathered->channels = channels;
    }
  }
  if (m_gathered == nullptr) {  // a long block, or no block to gather into
    m_frameQueue.Push(frame);
    return;
  }
  std::memcpy(m_gathered->samples + size_t{channels} * m_gathered->sampleCount, frame->samples,
              size_t{channels} * frame->sampleCount * sizeof(int16_t));
  m_gathered->sampleCount += frame->sampleCount;
  const uint32_t added = frame->sampleCount;
  ReturnFrame(frame);
  // Full when another block of this length would not fit.
  if (m_gathered->sampleCount + added > kGatherSamples) QueueGathered();
}

void PcmDecoderBase::QueueGathered() {
  if (m_gathered == nullptr) return;
  PcmFrame* gathered = m_gathered;
  m_gathered = nullptr;
  m_frameQueue.Push(gathered);
}

void PcmDecoderBase::DropGathered() {
  if (m_gathered == nullptr) return;
  ReturnFrame(m_gathered);
  m_gathered = nullptr;
}

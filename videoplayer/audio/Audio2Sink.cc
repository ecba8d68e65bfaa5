#include "audio/Audio2Sink.h"

#include <algorithm>
#include <cstring>

#include "audio/ChannelDownmix.h"
#include "audio/SampleGain.h"
#include "audio/StereoResampler.h"
#include "media/MediaTime.h"

namespace {

constexpr uint32_t kStagedFrames = Audio2Sink::kBufferFloats / 2;
constexpr float kSampleScale = 1.0f / 32768.0f;  // 2^-15
constexpr uint64_t kNsPerSecond = 1000000000;

// Writes `frames` stereo frames of `frame`, from frame `first` on, as floats.
// Mono is duplicated; frames with more channels are downmixed to 16-bit
// stereo first (ChannelDownmix), then scaled like stereo.
void Convert(const PcmFrame& frame, uint32_t first, uint32_t frames, float gain, float* out) {
  const uint32_t channels = frame.channels;
  if (gain == 0.0f || channels == 0) {
    std::fill(out, out + frames * 2, 0.0f);
    return;
  }
  const int16_t* in = frame.samples + static_cast<size_t>(first) * channels;
  for (uint32_t i = 0; i < frames; ++i, in += channels) {
    int16_t left = 0;
    int16_t right = 0;
    ChannelDownmix::Frame(in, channels, &left, &right);
    out[2 * i] = static_cast<float>(left) * gain * kSampleScale;
    out[2 * i + 1] = static_cast<float>(right) * gain * kSampleScale;
  }
}

}  // namespace

Audio2Sink::Audio2Sink() : m_submitMutex("Audio2Sink", "m_submitMutex", 0) {
  VeOS->RegisterEventListener(this, 0);
}

Audio2Sink::~Audio2Sink() {
  VeOS->UnregisterEventListener(this, 0);
  Stop();
}

void Audio2Sink::Initialize(Audio2AudioFunction audioFunction,
                            Audio2PositionFunction positionFunction, int32_t channelIndex) {
  ZemScopedLock lock(m_submitMutex);
  m_audioFunction = audioFunction;
  m_audioPositionFunction = positionFunction;
  m_channel = channelIndex;
}

void Audio2Sink::Start(const AudioMetadata* metadata, PcmQueue* queue) {
  if (m_thread.IsJoinable()) Stop();
  {
    ZemScopedLock lock(m_submitMutex);
    m_metadata = metadata;
    m_queue = queue;
  }
  m_thread = ZemThread(&Audio2Sink::WorkerThread, this, "Audio2 feed");
}

void Audio2Sink::Stop() {
  m_stop.store(true);
  {
    ZemScopedLock lock(m_submitMutex);
    if (m_queue != nullptr) m_queue->Wake();  // the worker may wait on it
  }
  m_thread.Join();  // the worker never takes m_submitMutex
  ZemScopedLock lock(m_submitMutex);
  m_stop.store(false);
  m_metadata = nullptr;
  m_queue = nullptr;
  m_positionBaseTaken = false;
  m_readyBuffer.store(kNoneWaiting);
  m_framesSubmitted = 0;
  m_framesReceived.store(0);
  m_endOfStream.store(false);
  m_bufferFill[0] = m_bufferFill[1] = 0;
  m_tailStopwatch = Stopwatch();  // a restarted sink does not carry the old tail
  if (m_audioFunction != nullptr) m_audioFunction(nullptr, -1, m_channel);
}

void Audio2Sink::Pause() { ++m_pauseCount; }

void Audio2Sink::Resume() { --m_pauseCount; }

int64_t Audio2Sink::GetMediaTime() {
  ZemScopedLock lock(m_submitMutex);
  return GetMediaTime_Locked();
}

// A start marker waiting at the front of the queue means a seek whose worker
// has yet to take it: the audio before it is gone or will be, so the clock
// already stands at the marker. The worker moves m_baseTime there before the
// marker leaves the queue, both under the queue's lock.
int64_t Audio2Sink::GetStartTime_Locked() {
  ZEM_ASSERT_HELD(m_submitMutex);
  if (m_queue == nullptr) return m_baseTime.load();
  int64_t start = 0;
  m_queue->WithFront([&](PcmFrame* front) {
    start = front != nullptr && front->sampleCount == 0 ? front->timestamp : m_baseTime.load();
  });
  return start;
}

int64_t Audio2Sink::GetMediaTime_Locked() {
  ZEM_ASSERT_HELD(m_submitMutex);
  if (!m_positionBaseTaken || m_audioPositionFunction == nullptr) return GetStartTime_Locked();
  const uint64_t frames = m_played.Advance(m_audioPositionFunction(m_channel)) / 2;
  if (m_endOfStream.load() && frames >= m_framesSubmitted && !m_tailStopwatch.IsStarted()) {
    m_tailStopwatch.Start();
  }
  const int64_t played = SaturatingAddOffset(
      m_baseTime.load(), ScaledCount(frames, static_cast<uint64_t>(kHostRate), kNsPerSecond));
  return SaturatingAddOffset(played, m_tailStopwatch.GetElapsedNs());
}

bool Audio2Sink::IsPlaybackFinished() {
  ZemScopedLock lock(m_submitMutex);
  if (!m_endOfStream.load() || m_metadata == nullptr) return false;
  if (m_metadata->sampleRate <= 0) return true;  // nothing can have been played
  const auto rate = static_cast<uint64_t>(m_metadata->sampleRate);
  const uint64_t received =
      ScaledCount(static_cast<uint64_t>(m_framesReceived.load()), rate, kNsPerSecond);
  // The clock counts from the last start marker, so the end lies that much later.
  return GetMediaTime_Locked() > SaturatingAddOffset(m_baseTime.load(), received);
}

void Audio2Sink::OnFrame(uint32_t, uint64_t, float, void*, uint32_t) {
  ZemScopedLock lock(m_submitMutex);
  int32_t ready = m_readyBuffer.load();
  if (ready >= kNoneWaiting || m_audioFunction == nullptr) return;
  uint32_t fill = m_bufferFill[ready];
  uint32_t room = static_cast<uint32_t>(m_audioFunction(nullptr, 0, m_channel));
  if (room < fill) return;
  if (m_pauseCount != 0) return;
  if (!m_positionBaseTaken) {
    m_positionBaseTaken = true;
    m_played.Restart(m_audioPositionFunction != nullptr ? m_audioPositionFunction(m_channel) : 0);
  }
  m_framesSubmitted += fill / 2;
  m_audioFunction(m_buffers[ready], static_cast<int32_t>(fill), m_channel);
  m_readyBuffer.store(kTaken);
  m_queue->Wake();  // the worker may wait for the buffer
}

void Audio2Sink::WorkerThread() {
  if (m_stop.load()) return;
  int32_t buffer = 0;
  float staging[kBufferFloats];
  StereoResampler resampler;
  const int32_t rate = m_metadata->sampleRate;
  StereoResampler* converter =
      rate > 0 && rate != kHostRate && resampler.Open(rate, kHostRate) ? &resampler : nullptr;
  bool taken = false;  // this run has taken a frame
  while (!m_stop.load()) {
    OwnedFrame<PcmFrame> frame;
    const uint64_t seen = m_queue->ChangeCount();  // before the look: no push is missed
    Front front = TakeFront(!taken, &frame);
    if (front == Front::Empty) {
      if (!m_stop.load()) m_queue->WaitForChange(seen);
      continue;
    }
    if (front == Front::Ended) {
      if (converter != nullptr && !FlushResampler(*converter, buffer)) return;
      if (!WaitUntilNoneWaiting()) return;
      m_readyBuffer.exchange(buffer);  // the last one, however full
      m_endOfStream.store(true);
      m_queue->SignalProgress();  // fed ahead (IsFedAhead)
      return;
    }
    taken = true;
    if (!StageFrame(*frame.Get(), staging, converter, buffer)) return;
    m_framesReceived.fetch_add(frame->sampleCount);
    frame.Dispose();
  }
}

// Never waits, so that a start marker is taken under the queue's lock
// together with the clock change (see GetStartTime_Locked). A start marker
// after the first frame of a run belongs to the next run: it comes after a
// seek, whose Start replaces this worker, and the samples after it must not
// go with this worker's staging buffers.
Audio2Sink::Front Audio2Sink::TakeFront(bool firstOfRun, OwnedFrame<PcmFrame>* frame) {
  Front found = Front::Empty;
  m_queue->WithFront([&](PcmFrame* front) {
    if (front == nullptr) {
      if (m_queue->IsFinished()) found = Front::Ended;
      return;
    }
    if (front->sampleCount == 0) {
      if (!firstOfRun) return;
      m_baseTime.store(front->timestamp);
    }
    *frame = m_queue->TryPopFront(front);
    found = Front::Taken;
  });
  return found;
}

bool Audio2Sink::StageFrame(const PcmFrame& frame, float* staging, StereoResampler* resampler,
                            int32_t& buffer) {
  for (uint32_t first = 0; first < frame.sampleCount; first += kStagedFrames) {
    uint32_t frames = std::min(kStagedFrames, frame.sampleCount - first);
    Convert(frame, first, frames, SampleGain::Clamp(volume.load(std::memory_order_relaxed)),
            staging);
    if (resampler == nullptr) {
      if (!Append(staging, frames * 2, buffer)) return false;
      continue;
    }
    const float* input = staging;
    size_t left = frames;
    while (left > 0) {
      size_t consumed = 0;
      size_t made = resampler->Process(input, left, &consumed);
      if (!Append(resampler->Output(), static_cast<uint32_t>(made * 2), buffer)) return false;
      if (consumed == 0 && made == 0) break;  // a converter that makes no progress
      input += consumed * 2;
      left -= consumed;
    }
  }
  return true;
}

bool Audio2Sink::FlushResampler(StereoResampler& resampler, int32_t& buffer) {
  for (size_t made = resampler.Flush(); made > 0; made = resampler.Flush()) {
    if (!Append(resampler.Output(), static_cast<uint32_t>(made * 2), buffer)) return false;
  }
  return true;
}

bool Audio2Sink::Append(const float* floats, uint32_t count, int32_t& buffer) {
  while (count > 0) {
    if (m_bufferFill[buffer] == kBufferFloats) {
      if (!WaitUntilNoneWaiting()) return false;
      m_readyBuffer.exchange(buffer);
      m_queue->SignalProgress();  // fed ahead (IsFedAhead)
      buffer = 1 - buffer;
      m_bufferFill[buffer] = 0;
    }
    uint32_t fill = m_bufferFill[buffer];
    uint32_t n = std::min(kBufferFloats - fill, count);
    std::memcpy(m_buffers[buffer] + fill, floats, n * sizeof(float));
    m_bufferFill[buffer] = fill + n;
    floats += n;
    count -= n;
  }
  return true;
}

bool Audio2Sink::WaitUntilNoneWaiting() {
  for (;;) {
    const uint64_t seen = m_queue->ChangeCount();  // OnFrame's hand-over wakes it
    if (m_readyBuffer.load() >= kNoneWaiting) return true;
    if (m_stop.load()) return false;
    m_queue->WaitForChange(seen);
  }
}

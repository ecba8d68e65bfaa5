#include "audio/WaveOutAudioSink.h"

#include <cstring>
#include <utility>

#include "audio/ChannelDownmix.h"
#include "audio/SampleGain.h"
#include "media/MediaTime.h"

namespace {

// Samples at `rate` to ns: microseconds truncated first, then scaled.
uint64_t SamplesToNs(uint64_t samples, uint64_t rate) {
  return ScaledCount(samples, rate, 1000000) * 1000;
}

uint32_t ReadSamplePosition(HWAVEOUT device) {
  MMTIME time;
  std::memset(&time, 0, sizeof(time));
  time.wType = TIME_SAMPLES;
  waveOutGetPosition(device, &time, sizeof(time));
  return time.u.sample;
}

bool IsPlaying(const WAVEHDR& header) {
  uint32_t flags = WaveHeaderFlags(header);
  return (flags & WHDR_PREPARED) != 0 && (flags & WHDR_DONE) == 0;
}

// Opens the device for 16-bit PCM of `channels` channels at `rate`; the
// device calls `callback` with `instance` as each block is done.
MMRESULT OpenWaveOut(HWAVEOUT* device, uint32_t channels, uint32_t rate, uintptr_t callback,
                     uintptr_t instance) {
  WAVEFORMATEX format;
  std::memset(&format, 0, sizeof(format));
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<uint16_t>(channels);
  format.nSamplesPerSec = rate;
  format.nBlockAlign = static_cast<uint16_t>(channels * 2);
  format.nAvgBytesPerSec = static_cast<uint16_t>(channels * 2) * format.nSamplesPerSec;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  return waveOutOpen(device, WAVE_MAPPER, &format, callback, instance, CALLBACK_FUNCTION);
}

}  // namespace

WaveOutAudioSink::WaveOutAudioSink() : m_waveOutMutex("WaveOutAudioSink", "m_waveOutMutex", 0) {
  std::memset(m_headers, 0, sizeof(m_headers));
}

WaveOutAudioSink::~WaveOutAudioSink() { Stop(); }

void WaveOutAudioSink::Start(const AudioMetadata* metadata, PcmQueue* queue) {
  m_metadata.store(metadata);
  // A thread (feeding or draining) may wait on the queue it had: it goes on
  // with this one. That queue is still alive, as it was lent until this call.
  PcmQueue* previous = m_queue.exchange(queue);
  if (previous != nullptr && previous != queue && m_thread.IsJoinable()) previous->Wake();
  if (m_thread.IsJoinable() && !m_feeding.load()) JoinFeedThread();
  if (m_thread.IsJoinable()) return;
  m_stop.store(false);
  m_finished.store(false);
  m_failed.store(false);
  m_feeding.store(true);
  m_thread = ZemThread(&WaveOutAudioSink::FeedThread, this, "WaveOut feed");
  if (!m_thread.IsJoinable()) m_feeding.store(false);
}

void WaveOutAudioSink::Stop() {
  JoinFeedThread();
  m_stop.store(false);
  m_finished.store(false);
  m_failed.store(false);
  m_metadata.store(nullptr);
  m_queue.store(nullptr);
}

void WaveOutAudioSink::JoinFeedThread() {
  if (!m_thread.IsJoinable()) return;
  m_stop.store(true);
  WakeFeedThread();
  m_thread.Join();
}

void WaveOutAudioSink::WakeFeedThread() {
  if (PcmQueue* queue = m_queue.load()) queue->Wake();
}

void WaveOutAudioSink::OnDeviceDone(HWAVEOUT, uint32_t message, uintptr_t instance, uintptr_t,
                                    uintptr_t) {
  if (message == WOM_DONE) reinterpret_cast<WaveOutAudioSink*>(instance)->WakeFeedThread();
}

void WaveOutAudioSink::Pause() {
  ZemScopedLock lock(m_waveOutMutex);
  if (m_waveOut != nullptr && m_pauseCount == 0) waveOutPause(m_waveOut);
  ++m_pauseCount;
}

// A start marker still waiting means a seek whose old audio the device may
// still hold: it is dropped before the device restarts, so none of it is
// heard while the feed thread has yet to take the marker. The marker test
// takes the queue's lock, which comes before m_waveOutMutex.
void WaveOutAudioSink::Resume() {
  const bool seekPending = IsStartMarkerWaiting();
  ZemScopedLock lock(m_waveOutMutex);
  --m_pauseCount;
  if (m_waveOut == nullptr || m_pauseCount != 0) return;
  if (seekPending) {
    waveOutReset(m_waveOut);
    m_played.Restart(ReadSamplePosition(m_waveOut));  // the reset moved the counter back
  }
  waveOutRestart(m_waveOut);
}

int64_t WaveOutAudioSink::GetMediaTime() {
  // A start marker waiting in the queue means a seek: the audio before it is
  // gone or will be dropped, so the clock already stands at the marker. The
  // feed thread moves the clock there before the marker leaves the queue.
  int64_t marker = 0;
  if (IsStartMarkerWaiting(&marker)) return marker;
  ZemScopedLock lock(m_waveOutMutex);
  if (m_waveOut == nullptr)
    return SaturatingAddOffset(m_baseTime, static_cast<uint64_t>(m_devicePosition));
  return SaturatingAddOffset(m_baseTime, PlayedNs_Locked());
}

uint64_t WaveOutAudioSink::PlayedNs_Locked() {
  ZEM_ASSERT_HELD(m_waveOutMutex);
  const auto rate = static_cast<uint64_t>(m_metadata.load()->sampleRate);
  return SamplesToNs(m_played.Advance(ReadSamplePosition(m_waveOut)), rate);
}

bool WaveOutAudioSink::IsPlaybackFinished() { return m_finished.load(); }

void WaveOutAudioSink::FeedThread() {
  Blocks blocks;
  while (!m_stop.load()) {
    OwnedFrame<PcmFrame> frame;
    PcmQueue* queue = m_queue.load();
    const uint64_t seen = queue->ChangeCount();  // before the look: no change is missed
    Front front = TakeFront(blocks, &frame);
    if (front == Front::Empty) {
      if (!m_stop.load()) queue->WaitForChange(seen);
      continue;
    }
    if (front == Front::Ended) {
      m_queue.load()->SignalProgress();  // no longer feeding (IsFedAhead)
      Drain();
      break;
    }
    if (front == Front::StartMarker) continue;  // the marker goes back to its owner here
    if (m_waveOut == nullptr && !OpenDevice()) {
      m_feeding.store(false);  // before the frame goes back, so a Start that follows restarts
      m_failed.store(true);
      break;
    }
    if (!Submit(std::move(frame), blocks)) break;
  }
  m_feeding.store(false);
  m_queue.load()->SignalProgress();
  if (m_waveOut != nullptr) {
    ZemScopedLock lock(m_waveOutMutex);
    m_devicePosition = SaturatingAddOffset(0, PlayedNs_Locked());
    CloseDevice_Locked(blocks);
  }
}  // the blocks still held go back to their owners

bool WaveOutAudioSink::Submit(OwnedFrame<PcmFrame> frame, Blocks& blocks) {
  WAVEHDR& header = m_headers[blocks.next];
  // Back-pressure: with every block queued, wait for the oldest to finish.
  // On a stop the header may still be queued, so it is left untouched. A
  // start marker arriving meanwhile means a seek: this frame and the queued
  // blocks are from before it, so the frame is dropped and the marker taken
  // at once (the device may stay paused until the seek's buffering ends).
  if (WaveHeaderFlags(header) & WHDR_PREPARED) {
    // Clears the flag however the wait ends.
    struct RoomWait {
      WaveOutAudioSink* sink;
      const WAVEHDR* header;
      bool waiting = false;
      void Waiting() {
        if (!waiting) sink->SetRoomHeader(header);
        waiting = true;
      }
      ~RoomWait() {
        if (waiting) sink->SetRoomHeader(nullptr);
      }
    } room{this, &header};
    for (;;) {
      PcmQueue* queue = m_queue.load();
      const uint64_t seen = queue->ChangeCount();  // the device's notice wakes it
      if (waveOutUnprepareHeader(m_waveOut, &header, sizeof(header)) != WAVERR_STILLPLAYING) break;
      if (m_stop.load()) return false;
      if (IsStartMarkerWaiting()) return true;  // `frame` goes back to its owner here
      room.Waiting();
      queue->WaitForChange(seen);
    }
  }
  if (IsStartMarkerWaiting()) return true;  // a frame from before a seek is not played
  uint32_t channels = frame->channels;
  if (m_downmix && channels > 2) {
    // In place: the frame is the feed thread's until it goes back to its owner.
    ChannelDownmix::ToStereo(frame->samples, channels, frame->sampleCount, frame->samples);
    channels = 2;
  }
  SampleGain::Apply(frame->samples, size_t{channels} * frame->sampleCount,
                    volume.load(std::memory_order_relaxed));
  std::memset(&header, 0, sizeof(header));
  header.lpData = reinterpret_cast<char*>(frame->samples);
  header.dwBufferLength = channels * frame->sampleCount * 2;
  if (waveOutPrepareHeader(m_waveOut, &header, sizeof(header)) != MMSYSERR_NOERROR) {
    return true;  // this frame is skipped
  }
  waveOutWrite(m_waveOut, &header, sizeof(header));
  blocks.frames[blocks.next] = std::move(frame);  // gives back the frame played ten blocks ago
  blocks.next = (blocks.next + 1) % kBlockCount;
  return true;
}

void WaveOutAudioSink::SetRoomHeader(const WAVEHDR* header) {
  {
    ZemScopedLock lock(m_waveOutMutex);
    m_roomHeader = header;
  }
  if (PcmQueue* queue = m_queue.load()) queue->SignalProgress();
}

bool WaveOutAudioSink::IsFedAhead() {
  if (!m_feeding.load()) return true;
  ZemScopedLock lock(m_waveOutMutex);
  if (m_roomHeader == nullptr) return false;
  if (m_waveOut != nullptr) ReadSamplePosition(m_waveOut);  // plays up to the engine time
  return IsPlaying(*m_roomHeader);
}

// Never waits, so that a start marker is always taken under the queue's lock
// (a blocking Pop would hand it over first and move the clock only after).
WaveOutAudioSink::Front WaveOutAudioSink::TakeFront(Blocks& blocks, OwnedFrame<PcmFrame>* frame) {
  PcmQueue* queue = m_queue.load();
  Front taken = Front::Empty;
  queue->WithFront([&](PcmFrame* front) {
    if (front == nullptr) {
      if (queue->IsFinished()) {
        // Under the queue's lock: a flush that reopens the queue (a seek)
        // comes after this, so the Start that follows it sees a thread that
        // no longer feeds and starts a new one.
        m_feeding.store(false);
        taken = Front::Ended;
      }
      return;
    }
    taken = Front::Samples;
    if (front->sampleCount == 0) {
      TakeStartMarker(*front, blocks);
      taken = Front::StartMarker;
    }
    *frame = queue->TryPopFront(front);
  });
  return taken;
}

bool WaveOutAudioSink::IsStartMarkerWaiting(int64_t* timestamp) {
  PcmQueue* queue = m_queue.load();
  if (queue == nullptr) return false;
  bool marker = false;
  queue->WithFront([&](PcmFrame* front) {
    marker = front != nullptr && front->sampleCount == 0;
    if (marker && timestamp != nullptr) *timestamp = front->timestamp;
  });
  return marker;
}

void WaveOutAudioSink::TakeStartMarker(const PcmFrame& marker, Blocks& blocks) {
  ZemScopedLock lock(m_waveOutMutex);
  if (m_waveOut != nullptr) CloseDevice_Locked(blocks);  // drops the audio before a seek
  m_devicePosition = 0;
  m_baseTime = marker.timestamp;
}

bool WaveOutAudioSink::OpenDevice() {
  const AudioMetadata* metadata = m_metadata.load();
  const auto rate = static_cast<uint32_t>(metadata->sampleRate);
  ZemScopedLock lock(m_waveOutMutex);
  const auto callback = reinterpret_cast<uintptr_t>(&OnDeviceDone);
  const auto instance = reinterpret_cast<uintptr_t>(this);
  MMRESULT result = OpenWaveOut(&m_waveOut, metadata->channels, rate, callback, instance);
  // A device that takes no more than two channels gets the downmix.
  m_downmix = result == WAVERR_BADFORMAT && metadata->channels > 2 &&
              OpenWaveOut(&m_waveOut, 2, rate, callback, instance) == MMSYSERR_NOERROR;
  if (result != MMSYSERR_NOERROR && !m_downmix) {
    m_waveOut = nullptr;
    return false;
  }
  m_played.Restart(ReadSamplePosition(m_waveOut));
  if (m_pauseCount != 0) waveOutPause(m_waveOut);
  return true;
}

void WaveOutAudioSink::Drain() {
  for (;;) {
    PcmQueue* queue = m_queue.load();
    // Read before the tests, so that neither the device's notice nor Stop's
    // wake-up can fall between a test and the wait.
    const uint64_t seen = queue->ChangeCount();
    if (m_stop.load()) return;
    bool playing = false;
    for (const WAVEHDR& header : m_headers) playing = playing || IsPlaying(header);
    if (!playing) {
      m_finished.store(true);
      return;
    }
    queue->WaitForChange(seen);
  }
}

void WaveOutAudioSink::CloseDevice_Locked(Blocks& blocks) {
  ZEM_ASSERT_HELD(m_waveOutMutex);
  waveOutReset(m_waveOut);
  for (WAVEHDR& header : m_headers) {
    if (WaveHeaderFlags(header) & WHDR_PREPARED) {
      waveOutUnprepareHeader(m_waveOut, &header, sizeof(header));
    }
  }
  waveOutClose(m_waveOut);
  m_waveOut = nullptr;
  std::memset(m_headers, 0, sizeof(m_headers));
  for (OwnedFrame<PcmFrame>& frame : blocks.frames) frame.Dispose();
  blocks.next = 0;
}

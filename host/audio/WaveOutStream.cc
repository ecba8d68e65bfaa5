/*
 * Turns engine-clock readings into played PCM samples. Update converts the time since the last
 * reading into a sample credit, Play spends it on the queued headers from the front, and a header
 * that is used up gets WHDR_DONE. The unused fraction of a sample stays in m_owed, so many short
 * updates play the same as one long one. Queue, Pause, Restart and Reset take no clock reading, so
 * the caller must run Update first.
 */
#include "WaveOutStream.h"

#include <algorithm>

namespace {
constexpr uint64_t kNsPerSecond = 1000000000ull;
}

void PlayedRecord::Append(const uint8_t* data, size_t count) {
  totalBytes += count;
  // The inner min keeps the unsigned subtraction from wrapping. With 10 bytes of room and 16
  // given, 10 are stored and totalBytes still grows by 16.
  size_t keep = std::min(count, kLimit - std::min(kLimit, bytes.size()));
  bytes.insert(bytes.end(), data, data + keep);
}

WaveOutStream::WaveOutStream(const WAVEFORMATEX& format, uint64_t nowNs)
    : m_format(format), m_lastNs(nowNs) {}

// A true result also guarantees nonzero divisors for Play and NsUntilFrontDone: nBlockAlign is at
// least 2 and the rate at least 1.
bool WaveOutStream::IsSupported(const WAVEFORMATEX& format) {
  return format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16 &&
         format.nChannels >= 1 && format.nChannels <= 8 && format.nSamplesPerSec >= 1 &&
         format.nSamplesPerSec <= 384000 && format.nBlockAlign == format.nChannels * 2 &&
         format.nAvgBytesPerSec == format.nBlockAlign * format.nSamplesPerSec;
}

void WaveOutStream::Update(uint64_t nowNs, PlayedRecord& played) {
  uint64_t elapsed = nowNs > m_lastNs ? nowNs - m_lastNs : 0;
  m_lastNs = std::max(m_lastNs, nowNs);
  // m_lastNs has already moved on, so time spent paused is not played after a restart.
  if (m_paused) return;
  if (m_queue.empty()) {
    m_owed = 0;  // an idle device plays nothing and owes nothing
    return;
  }
  // The remainder carries over: 1 ms at 44100 Hz adds 44,100,000,000 units, which gives 44 samples
  // and leaves 100,000,000 owed.
  m_owed += static_cast<unsigned __int128>(elapsed) * m_format.nSamplesPerSec;
  uint64_t due = static_cast<uint64_t>(m_owed / kNsPerSecond);
  uint64_t done = Play(due, played);
  m_owed -= static_cast<unsigned __int128>(done) * kNsPerSecond;
  // A queue that ran dry drops the surplus time; otherwise the next block would start partly
  // played.
  if (m_queue.empty()) m_owed = 0;
}

uint64_t WaveOutStream::Play(uint64_t samples, PlayedRecord& played) {
  uint64_t done = 0;
  const uint32_t align = m_format.nBlockAlign;
  while (!m_queue.empty()) {
    WAVEHDR* front = m_queue.front();
    uint64_t left = (front->dwBufferLength - m_frontOffset) / align;
    // A block with less than one whole sample left gives 0 here and is finished even when no time
    // remains.
    uint64_t take = std::min(left, samples - done);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(front->lpData) + m_frontOffset;
    played.Append(bytes, take * align);
    m_frontOffset += static_cast<uint32_t>(take * align);
    done += take;
    if (take < left) break;  // the time is used up inside this block
    // A trailing part shorter than one sample is not played.
    m_queue.pop_front();
    m_frontOffset = 0;
    MarkDone(front);
  }
  m_samplesPlayed += done;
  return done;
}

void WaveOutStream::Queue(WAVEHDR* header) {
  uint32_t flags = __atomic_load_n(&header->dwFlags, __ATOMIC_RELAXED);
  __atomic_store_n(&header->dwFlags, (flags & ~WHDR_DONE) | WHDR_INQUEUE, __ATOMIC_RELEASE);
  m_queue.push_back(header);
}

void WaveOutStream::Reset() {
  for (WAVEHDR* header : m_queue) MarkDone(header);
  m_queue.clear();
  m_frontOffset = 0;
  m_owed = 0;
  m_samplesPlayed = 0;
}

uint64_t WaveOutStream::NsUntilFrontDone() const {
  if (m_paused || m_queue.empty()) return UINT64_MAX;
  uint64_t left = (m_queue.front()->dwBufferLength - m_frontOffset) / m_format.nBlockAlign;
  unsigned __int128 needed = static_cast<unsigned __int128>(left) * kNsPerSecond;
  if (needed <= m_owed) return 0;
  unsigned __int128 rate = m_format.nSamplesPerSec;
  // Rounded up so that an update at that moment finishes the block: one sample at 44100 Hz needs
  // 22676 ns, as 22675 would fall just short.
  unsigned __int128 ns = (needed - m_owed + rate - 1) / rate;
  return ns > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ns);
}

bool WaveOutStream::IsQueued(const WAVEHDR* header) const {
  return std::find(m_queue.begin(), m_queue.end(), header) != m_queue.end();
}

// The application may read the flags at any time: each change is one store.
void WaveOutStream::MarkDone(WAVEHDR* header) {
  uint32_t flags = __atomic_load_n(&header->dwFlags, __ATOMIC_RELAXED);
  __atomic_store_n(&header->dwFlags, (flags & ~WHDR_INQUEUE) | WHDR_DONE, __ATOMIC_RELEASE);
}

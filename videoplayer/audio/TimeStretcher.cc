#include "audio/TimeStretcher.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "vesk.h"

namespace {

constexpr char kThroughTag[] = "TimeStretcher::PassThrough";
constexpr char kThroughFile[] = "videoplayer/TimeStretcher";
constexpr int32_t kThroughSite = 1;

constexpr float kToFloat = 1.0f / 32768.0f;

// Scales, clips and rounds half away from zero: plain arithmetic, without
// nearbyint (a library call on the baseline x86-64) or branches, so that the
// loop can be vectorised.
void ToPcm(const float* in, int16_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const float scaled = std::min(std::max(in[i] * 32768.0f, -32768.0f), 32767.0f);
    out[i] = static_cast<int16_t>(scaled + std::copysign(0.5f, scaled));
  }
}

// Runs a library call, turning what it throws into a result.
template <class Call>
TimeStretcher::Result Guarded(Call&& call) {
  try {
    call();
    return TimeStretcher::Result::kOk;
  } catch (const std::bad_alloc&) {
    return TimeStretcher::Result::kOutOfMemory;
  } catch (...) {
    return TimeStretcher::Result::kLibraryFailed;
  }
}

}  // namespace

TimeStretcher::TimeStretcher() = default;

TimeStretcher::~TimeStretcher() { ZEMFreeWithTracking(m_through); }

TimeStretcher::Result TimeStretcher::Open(uint32_t channels, int32_t sampleRate) {
  if (channels == 0 || channels > kMaxChannels || sampleRate <= 0) return Result::kBadArgument;
  m_library.reset();
  Clear();
  // The pass-through buffer was sized in frames of the old channel count.
  ZEMFreeWithTracking(m_through);
  m_through = nullptr;
  m_throughCapacity = 0;
  m_rate = m_libraryTempo = m_lastRate = 1.0;
  std::unique_ptr<soundtouch::SoundTouch> library;
  const Result made = Guarded([&] {
    library.reset(new soundtouch::SoundTouch());
    library->setChannels(channels);
    library->setSampleRate(static_cast<uint32_t>(sampleRate));
    library->setTempo(1.0);
  });
  if (made != Result::kOk) return made;
  m_library = std::move(library);
  m_channels = channels;
  return Result::kOk;
}

TimeStretcher::Result TimeStretcher::SetRate(double rate) {
  // Written so that NaN fails too.
  if (!(rate >= kMinRate && rate <= kMaxRate)) return Result::kBadArgument;
  m_rate = rate;
  return Result::kOk;
}

bool TimeStretcher::LibraryIdle() const {
  return m_segmentCount == 0 && m_library->numSamples() == 0 &&
         m_library->numUnprocessedSamples() == 0;
}

// Frames put while bypassed must come out before the caller's next block
// goes round the stretcher.
bool TimeStretcher::IsBypassed() const {
  return IsOpen() && m_rate == 1.0 && LibraryIdle() && m_throughEnd == m_throughBegin;
}

TimeStretcher::Result TimeStretcher::Put(const int16_t* samples, uint32_t frames) {
  if (!IsOpen()) return Result::kNotOpen;
  if (frames == 0) return Result::kOk;
  if (samples == nullptr) return Result::kBadArgument;
  m_flushed = false;  // frames put before the tail is out follow it
  if (m_rate == 1.0 && LibraryIdle()) return PutThrough(samples, frames);
  return PutStretched(samples, frames);
}

bool TimeStretcher::ReservePassThrough(size_t frames) {
  const size_t held = m_throughEnd - m_throughBegin;
  if (m_throughEnd + frames <= m_throughCapacity) return true;
  if (m_throughBegin > 0) {  // move the unread frames to the front first
    std::memmove(m_through, m_through + m_throughBegin * m_channels,
                 held * m_channels * sizeof(int16_t));
    m_throughBegin = 0;
    m_throughEnd = held;
    if (held + frames <= m_throughCapacity) return true;
  }
  const size_t capacity = std::max(held + frames, m_throughCapacity + m_throughCapacity / 2);
  const uint64_t bytes = uint64_t{capacity} * m_channels * sizeof(int16_t);
  if (bytes > UINT32_MAX) return false;
  auto* grown = static_cast<int16_t*>(
      ZEMMallocWithTracking(static_cast<uint32_t>(bytes), kThroughTag, kThroughFile, kThroughSite));
  if (grown == nullptr) return false;
  if (held > 0) std::memcpy(grown, m_through, held * m_channels * sizeof(int16_t));
  ZEMFreeWithTracking(m_through);
  m_through = grown;
  m_throughCapacity = capacity;
  return true;
}

TimeStretcher::Result TimeStretcher::PutThrough(const int16_t* samples, uint32_t frames) {
  if (!ReservePassThrough(frames)) return Result::kOutOfMemory;
  std::memcpy(m_through + m_throughEnd * m_channels, samples,
              size_t{frames} * m_channels * sizeof(int16_t));
  m_throughEnd += frames;
  return Result::kOk;
}

TimeStretcher::Result TimeStretcher::PutStretched(const int16_t* samples, uint32_t frames) {
  if (m_libraryTempo != m_rate) {
    // SoundTouch keeps its buffers and overlap across a tempo change, so
    // the sound runs on without a seam.
    const Result set = Guarded([&] { m_library->setTempo(m_rate); });
    if (set != Result::kOk) return set;
    m_libraryTempo = m_rate;
  }
  for (uint32_t done = 0; done < frames;) {
    const uint32_t count = std::min(kChunkFrames, frames - done);
    const int16_t* from = samples + size_t{done} * m_channels;
    for (size_t i = 0; i < size_t{count} * m_channels; ++i)
      m_scratch[i] = static_cast<float>(from[i]) * kToFloat;
    const Result put = Guarded([&] { m_library->putSamples(m_scratch, count); });
    if (put != Result::kOk) return put;
    AddSegment(count);
    done += count;
  }
  return Result::kOk;
}

void TimeStretcher::AddSegment(uint32_t frames) {
  if (m_segmentCount > 0 && m_segments[m_segmentCount - 1].rate == m_rate) {
    m_segments[m_segmentCount - 1].inputFrames += frames;
    return;
  }
  if (m_segmentCount == kMaxSegments) {
    // More rate changes than the stretch holds windows: the newest segment
    // takes these frames at its rate (the clock errs by a few ms at most).
    m_segments[m_segmentCount - 1].inputFrames += frames;
    return;
  }
  m_segments[m_segmentCount++] = Segment{static_cast<double>(frames), m_rate};
}

uint32_t TimeStretcher::Receive(int16_t* out, uint32_t maxFrames) {
  if (!IsOpen() || out == nullptr || maxFrames == 0) return 0;
  if (m_throughEnd > m_throughBegin) return ReceiveThrough(out, maxFrames);
  return ReceiveStretched(out, maxFrames);
}

uint32_t TimeStretcher::ReceiveThrough(int16_t* out, uint32_t maxFrames) {
  const auto count =
      static_cast<uint32_t>(std::min<size_t>(maxFrames, m_throughEnd - m_throughBegin));
  std::memcpy(out, m_through + m_throughBegin * m_channels,
              size_t{count} * m_channels * sizeof(int16_t));
  m_throughBegin += count;
  if (m_throughBegin == m_throughEnd) m_throughBegin = m_throughEnd = 0;
  m_lastRate = 1.0;
  return count;
}

uint32_t TimeStretcher::ReceiveStretched(int16_t* out, uint32_t maxFrames) {
  uint32_t limit = std::min(maxFrames, kChunkFrames);
  if (m_segmentCount > 1) {
    // Stop at the end of the front segment, so that one call is one rate.
    const Segment& front = m_segments[0];
    const double left = std::ceil(front.inputFrames / front.rate - 1e-6);
    limit = std::min(limit, static_cast<uint32_t>(std::max(left, 1.0)));
  }
  uint32_t got = 0;
  if (Guarded([&] { got = m_library->receiveSamples(m_scratch, limit); }) != Result::kOk) {
    return 0;
  }
  ToPcm(m_scratch, out, size_t{got} * m_channels);
  if (got > 0) {
    m_lastRate = m_segmentCount > 0 ? m_segments[0].rate : m_libraryTempo;
    Consume(got);
  }
  if (m_flushed && m_library->numSamples() == 0) {
    // The tail is out: the next stream starts the stretch afresh (and at
    // 1.0 in the bypass).
    m_library->clear();
    m_segmentCount = 0;
    m_flushed = false;
  }
  return got;
}

void TimeStretcher::Consume(uint32_t outputFrames) {
  if (m_segmentCount == 0) return;
  Segment& front = m_segments[0];
  front.inputFrames -= outputFrames * front.rate;
  if (m_segmentCount == 1 || front.inputFrames > front.rate / 2) return;
  // The front is out: whatever it overran (or fell short) moves on to the
  // next segment, in that segment's input frames.
  const double overrun = -front.inputFrames / front.rate;
  std::memmove(m_segments, m_segments + 1, (m_segmentCount - 1) * sizeof(Segment));
  --m_segmentCount;
  m_segments[0].inputFrames -= overrun * m_segments[0].rate;
}

TimeStretcher::Result TimeStretcher::Flush() {
  if (!IsOpen()) return Result::kNotOpen;
  if (m_segmentCount == 0 && m_library->numUnprocessedSamples() == 0) return Result::kOk;
  const Result flushed = Guarded([&] { m_library->flush(); });
  m_flushed = true;
  return flushed;
}

void TimeStretcher::Clear() {
  if (m_library != nullptr) m_library->clear();
  m_segmentCount = 0;
  m_throughBegin = m_throughEnd = 0;
  m_flushed = false;
}

uint64_t TimeStretcher::HeldInputFrames() const {
  double held = static_cast<double>(m_throughEnd - m_throughBegin);
  for (size_t i = 0; i < m_segmentCount; ++i) held += std::max(0.0, m_segments[i].inputFrames);
  return static_cast<uint64_t>(std::llround(held));
}

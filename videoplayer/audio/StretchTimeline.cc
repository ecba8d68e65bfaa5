#include "audio/StretchTimeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media/MediaTime.h"

namespace {
constexpr uint64_t kNsPerSecond = 1000000000;
}

StretchTimeline::StretchTimeline(int32_t sampleRate)
    : m_sampleRate(sampleRate > 0 ? sampleRate : 1) {}

void StretchTimeline::Start(int64_t mediaTime, uint64_t outputCount) {
  m_startCount = m_endCount = outputCount;
  m_startTime = m_endTime = mediaTime;
  m_first = m_count = 0;
}

int64_t StretchTimeline::Span(uint64_t frames, double rate) const {
  if (rate == 1.0) {
    return ClampToMediaTime(ScaledCount(frames, static_cast<uint64_t>(m_sampleRate), kNsPerSecond));
  }
  // long double keeps ns precision over days of frames.
  const long double ns = static_cast<long double>(frames) * rate * kNsPerSecond / m_sampleRate;
  if (ns >= static_cast<long double>(kMaxMediaTime)) return kMaxMediaTime;
  return static_cast<int64_t>(std::llround(ns));
}

bool StretchTimeline::Append(uint64_t frames, double rate) {
  if (!(rate > 0 && std::isfinite(rate))) return false;
  if (frames == 0) return true;
  frames = std::min(frames, std::numeric_limits<uint64_t>::max() - m_endCount);
  if (m_count > 0 && At(m_count - 1).rate == rate) {
    Segment& last = At(m_count - 1);
    last.frames += frames;
    m_endTime = SaturatingAdd(last.startTime, Span(last.frames, rate));
  } else {
    if (m_count == kMaxSegments) PopFront();
    At(m_count++) = Segment{m_endCount, m_endTime, frames, rate};
    m_endTime = SaturatingAdd(m_endTime, Span(frames, rate));
  }
  m_endCount += frames;
  m_lastRate = rate;
  return true;
}

int64_t StretchTimeline::MediaTimeAt(uint64_t outputCount) const {
  if (outputCount <= m_startCount) return m_startTime;
  if (outputCount >= m_endCount) {
    return SaturatingAdd(m_endTime, Span(outputCount - m_endCount, m_lastRate));
  }
  // The segment holding the count: the last one that starts before it.
  size_t low = 0;
  size_t high = m_count;
  while (high - low > 1) {
    const size_t middle = (low + high) / 2;
    if (At(middle).startCount < outputCount) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const Segment& segment = At(low);
  return SaturatingAdd(segment.startTime, Span(outputCount - segment.startCount, segment.rate));
}

void StretchTimeline::DropBefore(uint64_t played) {
  while (m_count > 0 && At(0).startCount + At(0).frames <= played) PopFront();
}

void StretchTimeline::PopFront() {
  const Segment& front = At(0);
  m_startCount = front.startCount + front.frames;
  m_startTime = m_count > 1 ? At(1).startTime : m_endTime;
  m_first = (m_first + 1) % kMaxSegments;
  --m_count;
}

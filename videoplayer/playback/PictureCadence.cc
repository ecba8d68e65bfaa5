#include "playback/PictureCadence.h"

namespace {

// Timestamps compare as unsigned, as everywhere in the controller: a negative
// one is never due.
bool AtOrBefore(int64_t timestamp, int64_t limit) {
  return timestamp >= 0 && timestamp <= limit;
}

}  // namespace

bool PictureCadence::Supersedes(int64_t front, int64_t next, int64_t now, int64_t interval) {
  NoteDuration(front, next);
  bool superseded;
  if (interval <= 0) {
    superseded = AtOrBefore(next, now);
  } else if (AtOrBefore(next, now - interval)) {
    superseded = true;  // behind by more than a frame: catch up
  } else {
    superseded = !IsHeld(front, now, interval) && AtOrBefore(next, now + interval / 2);
  }
  if (superseded) ++m_advances;
  return superseded;
}

void PictureCadence::Show(int64_t front, int64_t now) {
  m_lastFrameTime = now;
  m_haveLastFrame = true;
  if (m_framesShown > 0 && front == m_shown) {
    ++m_framesShown;
  } else {
    m_shown = front;
    m_framesShown = 1;
  }
  m_advances = 0;
}

void PictureCadence::Reset() {
  m_framesShown = 0;
  m_haveLastFrame = false;
  m_advances = 0;
  m_durationCount = 0;
  m_nextDuration = 0;
  m_haveLastNoted = false;
}

// Long pictures: held until shown for as many whole frames as they last.
// Short ones: no more advances in this frame than pictures fit into it.
bool PictureCadence::IsHeld(int64_t front, int64_t now, int64_t interval) const {
  const int64_t duration = AverageDuration();
  if (duration <= 0 || !m_haveLastFrame) return false;
  const int64_t sinceLastFrame = now - m_lastFrameTime;
  if (sinceLastFrame < 0 || sinceLastFrame > interval + interval / 2) return false;
  if (duration >= interval - kTolerance) {
    const int64_t frames = WasShown(front) ? m_framesShown : 0;
    return frames < (duration + kTolerance) / interval;
  }
  const int64_t fit = (interval - kTolerance + duration - 1) / duration;  // rounded up
  return m_advances >= fit;
}

void PictureCadence::NoteDuration(int64_t front, int64_t next) {
  if (m_haveLastNoted && front == m_lastNoted) return;
  m_lastNoted = front;
  m_haveLastNoted = true;
  const int64_t duration = next - front;
  if (duration <= 0 || duration > kMaxDuration) {
    m_durationCount = 0;  // a jump: the old durations say nothing about the new pictures
    m_nextDuration = 0;
    return;
  }
  m_durations[m_nextDuration] = duration;
  m_nextDuration = (m_nextDuration + 1) % kDurations;
  if (m_durationCount < kDurations) ++m_durationCount;
}

int64_t PictureCadence::AverageDuration() const {
  if (m_durationCount == 0) return 0;
  int64_t sum = 0;
  for (uint32_t i = 0; i < m_durationCount; ++i) sum += m_durations[i];
  return sum / m_durationCount;
}

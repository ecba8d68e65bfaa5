#include "playback/MediaClock.h"

#include <cmath>

#include "media/MediaTime.h"

void MediaClock::Pause() {
  m_stopwatch.Pause();
  m_lease.Pause();
}

void MediaClock::Resume() {
  m_stopwatch.Resume();
  m_lease.Resume();
}

void MediaClock::Start(int64_t target) {
  m_stopwatch.Start();
  m_base = target;
  m_floor = target;
  m_audioPlayedOut = false;
  m_endTime = -1;  // playback again after the end
}

int64_t MediaClock::Now() const {
  if (m_endTime >= 0) return m_endTime;
  if (!m_audioPlayedOut && m_lease.Holds()) return SinkTime();
  return StopwatchTime();
}

int64_t MediaClock::StopwatchTime() const {
  const int64_t elapsed = ClampToMediaTime(m_stopwatch.GetElapsedNs());
  if (m_rate == 1.0) return SaturatingAdd(elapsed, m_base);
  const long double scaled = static_cast<long double>(elapsed) * m_rate;
  const int64_t media = scaled >= static_cast<long double>(kMaxMediaTime)
                            ? kMaxMediaTime
                            : static_cast<int64_t>(std::llround(scaled));
  return SaturatingAdd(media, m_base);
}

void MediaClock::SetRate(double rate) {
  if (rate == m_rate) return;
  RunOnFrom(StopwatchTime());  // the pause depth stays
  m_rate = rate;
}

int64_t MediaClock::SinkTime() const {
  const int64_t time = m_lease.Get()->GetMediaTime();
  return time < m_floor ? m_floor : time;
}

void MediaClock::RunOnFrom(int64_t time) {
  m_base = time;
  m_stopwatch.Start();
}

void MediaClock::TakeOverFinishedAudio(bool hasVideo) {
  IAudioSink* sink = m_lease.Get();
  if (m_audioPlayedOut || sink == nullptr || !hasVideo || !sink->IsPlaybackFinished()) return;
  RunOnFrom(SinkTime());
  m_audioPlayedOut = true;
}

void MediaClock::GiveUpFailedSink() {
  if (m_audioPlayedOut || !m_lease.Holds() || !m_lease.Get()->HasFailed()) return;
  RunOnFrom(m_lease.Get()->GetMediaTime());
  m_lease.GiveUpFailed();
}

void MediaClock::RunOnWithoutSink(int64_t time) {
  RunOnFrom(time);
  m_audioPlayedOut = true;
}

void MediaClock::MarkEnd() {
  if (m_lease.Get() != nullptr) m_endTime = Now();
}

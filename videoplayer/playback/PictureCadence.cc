#include "playback/PictureCadence.h"

#include <algorithm>
#include <cstdlib>

#include "media/MediaTime.h"

namespace {

// Timestamps compare as unsigned, as everywhere in the controller: a negative
// one is never due.
bool AtOrBefore(int64_t timestamp, int64_t limit) { return timestamp >= 0 && timestamp <= limit; }

int64_t Modulo(int64_t value, int64_t interval) {
  const int64_t rest = value % interval;
  return rest < 0 ? rest + interval : rest;
}

}  // namespace

bool PictureCadence::Supersedes(int64_t front, int64_t next, int64_t now, int64_t interval) {
  m_grid.Add(front);
  m_grid.Add(next);
  if (interval <= 0) return AtOrBefore(next, now);
  if (!m_haveNoted || next > m_lastNoted) NotePhase(next, now, interval);
  return next >= 0 && m_grid.Regular(next) <= SaturatingAdd(now, GetLookahead(interval));
}

void PictureCadence::Show(int64_t front) {
  m_shown = front;
  m_haveShown = true;
}

int64_t PictureCadence::GetLookahead(int64_t interval) const {
  if (m_lookahead == 0 || std::llabs(interval - m_phaseInterval) > kClearance) {
    return interval / 2;
  }
  return std::clamp(m_lookahead, interval / 4, interval / 2);
}

void PictureCadence::Reset() {
  m_grid.Reset();
  m_phaseCount = 0;
  m_nextPhase = 0;
  m_lookahead = 0;
  m_haveNoted = false;
  m_haveShown = false;
}

// The phase of a picture: where its grid time (its timestamp until the grid
// is established) falls within the frame interval, counted from the frame's
// beat. Phases noted at another interval are forgotten.
void PictureCadence::NotePhase(int64_t picture, int64_t now, int64_t interval) {
  m_lastNoted = picture;
  m_haveNoted = true;
  if (std::llabs(interval - m_phaseInterval) > kClearance) {
    m_phaseCount = 0;
    m_nextPhase = 0;
    m_lookahead = 0;
  }
  m_phaseInterval = interval;
  m_phases[m_nextPhase] = Modulo(SaturatingSub(m_grid.Regular(picture), now), interval);
  m_nextPhase = (m_nextPhase + 1) % kPhases;
  if (m_phaseCount < kPhases) ++m_phaseCount;
  if (Clearance(GetLookahead(interval), interval) < kClearance) MoveLookahead(interval);
}

// Candidates: both ends of the allowed range and the middles between
// neighbouring phases that fall inside it.
void PictureCadence::MoveLookahead(int64_t interval) {
  std::array<int64_t, kPhases> sorted = m_phases;
  std::sort(sorted.begin(), sorted.begin() + m_phaseCount);
  const int64_t least = interval / 4, most = interval / 2;
  int64_t best = GetLookahead(interval);
  int64_t bestClearance = Clearance(best, interval);
  auto consider = [&](int64_t candidate) {
    if (candidate < least || candidate > most) return;
    const int64_t clearance = Clearance(candidate, interval);
    if (clearance > bestClearance + kClearance / 2) {
      best = candidate;
      bestClearance = clearance;
    }
  };
  consider(least);
  consider(most);
  for (uint32_t i = 0; i < m_phaseCount; ++i) {
    const int64_t a = sorted[i];
    const int64_t b = i + 1 < m_phaseCount ? sorted[i + 1] : sorted[0] + interval;
    const int64_t middle = Modulo((a + b) / 2, interval);
    consider(middle);
  }
  m_lookahead = best;
}

// How far the nearest phase lies from the threshold at `lookahead`.
int64_t PictureCadence::Clearance(int64_t lookahead, int64_t interval) const {
  int64_t nearest = interval;
  for (uint32_t i = 0; i < m_phaseCount; ++i) {
    const int64_t distance = Modulo(m_phases[i] - lookahead, interval);
    nearest = std::min(nearest, std::min(distance, interval - distance));
  }
  return nearest;
}

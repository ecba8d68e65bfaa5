#include "media/SubtitleCueStore.h"

#include <algorithm>
#include <utility>

#include "vesk.h"

namespace {

const ZEM::LogChannel kLogChannel = {"_videoplayer", "Main"};

}  // namespace

SubtitleCueStore::SubtitleCueStore() : m_mutex("SubtitleCueStore", "m_mutex", 0) {}

void SubtitleCueStore::Add(SubtitleCue cue) {
  ZemScopedLock lock(m_mutex);
  if (IsHeld_Locked(cue)) return;
  CloseOpenCue_Locked(cue);
  if (m_cues.size() >= kMaxCues) DropFirstEnding_Locked();
  m_cues.push_back(std::move(cue));
}

bool SubtitleCueStore::IsHeld_Locked(const SubtitleCue& cue) const {
  ZEM_ASSERT_HELD(m_mutex);
  return std::any_of(m_cues.begin(), m_cues.end(),
                     [&](const SubtitleCue& held) { return held.IsSameBlock(cue); });
}

// The latest open cue of the track that began before this one ends where it
// begins.
void SubtitleCueStore::CloseOpenCue_Locked(const SubtitleCue& next) {
  ZEM_ASSERT_HELD(m_mutex);
  for (auto it = m_cues.rbegin(); it != m_cues.rend(); ++it) {
    if (it->track != next.track) continue;
    if (it->end == SubtitleCue::kOpenEnd && it->start < next.start) it->end = next.start;
    return;
  }
}

void SubtitleCueStore::DropFirstEnding_Locked() {
  ZEM_ASSERT_HELD(m_mutex);
  auto first = std::min_element(
      m_cues.begin(), m_cues.end(),
      [](const SubtitleCue& a, const SubtitleCue& b) { return a.VisibleEnd() < b.VisibleEnd(); });
  m_cues.erase(first);
  if (m_loggedFull) return;
  m_loggedFull = true;
  ZEM::LogFuncChannel(kLogChannel, 0, 0,
                      "SubtitleCueStore: more than %zu cues read ahead; the first to end are "
                      "dropped (logged once)",
                      kMaxCues);
}

void SubtitleCueStore::Clear() {
  ZemScopedLock lock(m_mutex);
  m_cues.clear();
}

std::vector<SubtitleCue> SubtitleCueStore::Collect(int32_t track, int64_t time) {
  ZemScopedLock lock(m_mutex);
  std::vector<SubtitleCue> active;
  for (const SubtitleCue& cue : m_cues) {
    if (cue.track == track && cue.IsActiveAt(time)) active.push_back(cue);
  }
  m_cues.erase(std::remove_if(m_cues.begin(), m_cues.end(),
                              [&](const SubtitleCue& cue) { return cue.VisibleEnd() <= time; }),
               m_cues.end());
  return active;
}

size_t SubtitleCueStore::GetCount() {
  ZemScopedLock lock(m_mutex);
  return m_cues.size();
}

// SubtitleCueStore: the cues of a file's subtitle tracks between the reader,
// which adds them as it reads, and the main thread, which asks for those
// active at the media time of each engine frame.
//
// Bounded: a cue is kept only while it can still become active: Collect
// drops every cue that has ended by the time it is given (times only move
// on between seeks, and a seek clears the store and reads back, see
// WebMParser), so what is kept is what the reader has read ahead of
// playback. A file whose cues pile up beyond kMaxCues even so (a damaged
// one, or thousands of cues at once) loses the cue that ends first (logged
// once).
//
// A cue without BlockDuration lasts until the next cue of its track is added,
// and the last one until the end of its pass. A cue already held (the same
// block at the same time, read again after a seek) is not added twice.
//
// Generations: the reader clears the store when it performs a seek and then
// marks it with that seek's number once it holds the cues at the target;
// until then the main thread keeps what it showed (GetGeneration).
//
// Threads: the reader adds, clears and marks; the main thread collects;
// every call takes the store's mutex. Not copyable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "ZemMutex.h"
#include "media/SubtitleCue.h"

class SubtitleCueStore {
 public:
  static constexpr size_t kMaxCues = 4096;

  SubtitleCueStore();
  SubtitleCueStore(const SubtitleCueStore&) = delete;
  SubtitleCueStore& operator=(const SubtitleCueStore&) = delete;

  void Add(SubtitleCue cue);
  // Drops every cue (a seek begins).
  void Clear();
  void SetGeneration(uint32_t seekNumber) { m_generation.store(seekNumber); }
  uint32_t GetGeneration() const { return m_generation.load(); }

  // The cues of `track` active at `time` (start <= time < end), in the order
  // they were added (file order); drops the cues of every track that have
  // ended by `time`.
  std::vector<SubtitleCue> Collect(int32_t track, int64_t time);
  size_t GetCount();

 private:
  void CloseOpenCue_Locked(const SubtitleCue& next);
  bool IsHeld_Locked(const SubtitleCue& cue) const;
  void DropFirstEnding_Locked();

  ZemMutex m_mutex;
  std::deque<SubtitleCue> m_cues;  // guarded by m_mutex; in the order added
  bool m_loggedFull = false;       // guarded by m_mutex
  std::atomic<uint32_t> m_generation{0};
};

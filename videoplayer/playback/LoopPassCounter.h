// LoopPassCounter: counts the loop pass boundaries a player presents. In
// loop mode every pass carries the offset of the passes before it: with
// passes of one length the pass of a presented time is the time over that
// length; with a loop start the first pass is longer than the rest and the
// caller finds the pass (ObservePass). A boundary is counted when a presented time lies in a
// later pass than the one presented before it with no seek in between: a
// seek lands in the pass of its target, which is no boundary presented.
//
// Threads: main thread only. Not copyable.
#pragma once

#include <cstdint>

class LoopPassCounter {
 public:
  LoopPassCounter() = default;
  LoopPassCounter(const LoopPassCounter&) = delete;
  LoopPassCounter& operator=(const LoopPassCounter&) = delete;

  // Notes the time presented in an engine frame; `passLength` 0 (not looped,
  // or not known) counts nothing. `seekNumber` is the controller's last seek.
  // True when the count went up (by the passes crossed since the last time).
  bool Observe(int64_t time, int64_t passLength, uint32_t seekNumber);
  // As Observe, with the pass of the time presented already found (passes
  // of unequal length: the parser's GetLoopPassAt).
  bool ObservePass(uint64_t pass, uint32_t seekNumber);
  uint64_t GetCount() const { return m_count; }
  // The next time presented starts afresh (a new stream); the count stays.
  void ForgetPosition() { m_pass = -1; }
  // Back to 0, and the next time presented starts afresh.
  void Reset() {
    m_count = 0;
    ForgetPosition();
  }

 private:
  uint64_t m_count = 0;
  int64_t m_pass = -1;  // of the last time presented; -1: none since a reset
  uint32_t m_seekNumber = 0;
};

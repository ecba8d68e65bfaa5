// AwaitReopen: how a decoder thread waits at the end of its input. A queue
// that was finished and drained is reopened by a seek's flush, so the thread
// must stay and serve the packets that follow, not leave.
#pragma once

#include <atomic>

#include "vesk.h"

// Polls every millisecond while `queue` is finished and empty; true once it
// holds something or was reopened, false once `stop` is set.
template <class Queue>
bool AwaitReopen(Queue& queue, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    if (!queue.IsFinished() || queue.Size() != 0) return true;
    ZemThreadSleep(1);
  }
  return false;
}

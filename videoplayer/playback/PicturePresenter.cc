#include "playback/PicturePresenter.h"

#include "media/MediaTime.h"
#include "vesk.h"

namespace {

ZemStaticStatisticsEntry g_supersededStat("VideoPlayer/picturesSuperseded", false,
                                          ZemStatisticsType_Counter,
                                          "pictures dropped unshown because a later one was due");

}  // namespace

void PicturePresenter::OnSeek(int64_t target) {
  m_target = target;
  m_lastPictureDue = nullptr;
  m_cadence.Reset();
}

void PicturePresenter::DropBeforeTheTarget(PictureQueue& queue) {
  if (m_target == 0) return;
  const uint64_t target = static_cast<uint64_t>(m_target);
  for (;;) {
    OwnedFrame<VideoFrame> dropped;
    queue.WithFront([&](VideoFrame* front) {
      if (front != nullptr && static_cast<uint64_t>(front->timestamp) < target) {
        dropped = queue.TryPopFront(front);
      }
    });
    if (!dropped) return;
    if (dropped.Get() == m_lastPictureDue) m_lastPictureDue = nullptr;
  }
}

void PicturePresenter::DropLate(PictureQueue& queue, int64_t mediaTime) {
  DropBeforeTheTarget(queue);
  const uint64_t now = static_cast<uint64_t>(SaturatingAdd(mediaTime, m_pacer.GetLookahead()));
  for (;;) {
    OwnedFrame<VideoFrame> dropped;
    int64_t shown = -1;
    queue.WithFront([&](VideoFrame* front) {
      if (front != nullptr) shown = front->timestamp;
      if (front == nullptr || static_cast<uint64_t>(front->timestamp) > now) return;
      VideoFrame* next = queue.Peek(1);
      bool superseded = next != nullptr &&
                        m_cadence.Supersedes(front->timestamp, next->timestamp,
                                             SaturatingAdd(mediaTime, m_pacer.GetFrameOffset()),
                                             m_pacer.GetInterval());
      if (superseded && !m_cadence.WasShown(front->timestamp)) {
        g_supersededStat.Add(1);
        ++m_superseded;
      }
      // The last picture of a finished queue goes in the step after the one
      // in which it fell due (so it is shown once), which lets playback end;
      // a picture whose successor is not yet due stays.
      bool last = next == nullptr && queue.IsFinished();
      if (last && front != m_lastPictureDue) {
        m_lastPictureDue = front;
        return;
      }
      if (superseded || last) dropped = queue.TryPopFront(front);
    });
    if (!dropped) {
      if (shown >= 0) m_cadence.Show(shown);
      return;
    }
    m_lastPictureDue = nullptr;  // the pool may hand this frame out again
    // `dropped` goes back to its pool here, outside the queue's lock.
  }
}

// The picture due at the next engine frame lies at most the pacer's reach
// for that frame past the media time, and the cadence reads picture times
// off a grid that lies within PictureGrid::kTolerance of their timestamps: a
// queued picture later than both means every picture up to the due one is
// there.
bool PicturePresenter::HoldsTheDuePicture(PictureQueue& queue, int64_t mediaTime,
                                          uint64_t ticks) const {
  if (queue.IsFullOrFinished()) return true;
  const int64_t threshold =
      SaturatingAdd(SaturatingAdd(mediaTime, m_pacer.GetDueReach(ticks)), PictureGrid::kTolerance);
  bool later = false;
  queue.WithFront([&](VideoFrame* front) {
    if (front == nullptr) return;
    const VideoFrame* back = queue.Back();  // under the front's lock: stays queued
    later = back->timestamp > threshold;
  });
  return later;
}

bool PicturePresenter::IsTheLastPictureDue(PictureQueue& queue, int64_t mediaTime) {
  const uint64_t now = static_cast<uint64_t>(mediaTime);
  bool due = false;
  queue.WithFront([&](VideoFrame* front) {
    due = front != nullptr && queue.Peek(1) == nullptr && !queue.IsFinished() &&
          static_cast<uint64_t>(front->timestamp) <= now;
  });
  return due;
}

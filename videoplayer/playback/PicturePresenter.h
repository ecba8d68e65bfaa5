// PicturePresenter: which decoded picture is at the front of the picture
// queue, the one the engine frame shows. Once per engine frame the pacer
// notes the frame (FramePacer: interval, beat), then DropLate leaves the
// latest picture whose time has come by the middle of the frame at the
// front (PictureCadence decides when a picture gives way to its successor),
// or the first one while none has. The last picture of a finished queue is
// discarded one step after it fell due, so the texture step shows it once
// and playback can end.
//
// After a seek the decoder's threads may still hand on pictures from before
// it until the flush marker reaches them; those before the target would
// count as buffered and show at once, so they are dropped (pictures of the
// new position never lie before the target: packets before it are preroll
// and give none).
//
// Each decision and its take happen under the queue's lock, so a flush by
// the decoder's threads cannot slip between looking at the front picture
// and taking it, and nothing here waits.
//
// Threads: main thread only. Ownership: the queues are borrowed per call; a
// picture noted as due is not owned (it stays in its queue). Not copyable.
#pragma once

#include <cstdint>

#include "media/FrameQueue.h"
#include "media/Metadata.h"
#include "playback/FramePacer.h"
#include "playback/PictureCadence.h"

class PicturePresenter {
 public:
  using PictureQueue = FrameQueue<VideoFrame, PictureLimit>;

  PicturePresenter() = default;
  PicturePresenter(const PicturePresenter&) = delete;
  PicturePresenter& operator=(const PicturePresenter&) = delete;

  // An engine frame at `ticks` (ZemGetTimestamp()).
  void OnEngineFrame(uint64_t ticks) { m_pacer.OnEngineFrame(ticks); }
  // A seek to `target`: the cadence and the picture noted as due are forgotten.
  void OnSeek(int64_t target);
  // Drops the pictures before the seek's target (see above).
  void DropBeforeTheTarget(PictureQueue& queue);
  // Drops what the engine frame at `mediaTime` does not show.
  void DropLate(PictureQueue& queue, int64_t mediaTime);
  // Whether every picture up to the one due at the next engine frame (read
  // at `ticks`) is queued: the queue is full or finished, or holds a picture
  // later than the due one can be.
  bool HoldsTheDuePicture(PictureQueue& queue, int64_t mediaTime, uint64_t ticks) const;
  // Whether the front picture is due at `mediaTime` and is the last queued
  // of a queue that is not finished (nothing follows it yet).
  static bool IsTheLastPictureDue(PictureQueue& queue, int64_t mediaTime);
  // The pictures dropped unshown because a later one was due.
  uint64_t GetSupersededCount() const { return m_superseded; }

 private:
  FramePacer m_pacer;        // the engine frames' interval and beat
  PictureCadence m_cadence;  // when the front picture gives way
  int64_t m_target = 0;      // the last seek's
  // The last picture of a finished queue once it was found due. Borrowed.
  const VideoFrame* m_lastPictureDue = nullptr;
  uint64_t m_superseded = 0;
};

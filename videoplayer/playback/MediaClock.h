// MediaClock: the media time of a playback, from one of two clocks behind one
// interface: the sink's clock while the lease holds a sink, else a stopwatch
// of its own (also for an audio-only stream played without a sink). The
// stopwatch takes every pause level even while the sink is the clock, so it
// can take over in step:
//   - when the audio has played out before the video (the sink's clock would
//     stand still at the end of the audio and the remaining pictures would
//     never fall due): the time runs on from there on the stopwatch until
//     the next Start;
//   - when the sink's output failed: the sink is given up for good (logged)
//     and the stopwatch runs on from the sink's time.
// Once playback with a sink has ended (MarkEnd), the time stays there:
// neither the stopwatch nor the host sink's clock past the end of its audio
// runs on into it.
//
// The stopwatch counts on the engine clock (ZemGetTimestamp), so a host's
// manual clock drives it in tests. Pause levels are counted: a user pause
// that overlaps buffering or a seek keeps the clock stopped until the user
// resumes.
//
// Threads: main thread only. Ownership: borrows the lease, which must
// outlive it. Not copyable.
#pragma once

#include <cstdint>

#include "ZemStopwatch.h"
#include "playback/SinkLease.h"

class MediaClock {
 public:
  explicit MediaClock(SinkLease& lease) : m_lease(lease) {}
  MediaClock(const MediaClock&) = delete;
  MediaClock& operator=(const MediaClock&) = delete;

  // One pause level more or less, on the stopwatch and the held sink.
  void Pause();
  void Resume();
  // The stopwatch restarts from 0 at `target` (the start or a seek's
  // target) with its pause depth unchanged; the sink's time is read no lower
  // than `target` from here on (a seek at or past the end of the audio
  // leaves the sink's clock at a start marker before it); a time held
  // since MarkEnd is forgotten.
  void Start(int64_t target);
  // The media time (ns).
  int64_t Now() const;
  // Called while playing and not paused, so the stopwatch runs from here
  // on: takes over from a sink that has played everything (only beside
  // video: audio alone ends there), or that failed.
  void TakeOverFinishedAudio(bool hasVideo);
  void GiveUpFailedSink();
  // The sink stops for a while (the audio track changes): the stopwatch runs
  // on from `time` until the next Start, which hands the clock back to it.
  void RunOnWithoutSink(int64_t time);
  // Whether the stopwatch took over from a sink that played out.
  bool HasAudioPlayedOut() const { return m_audioPlayedOut; }
  // Playback ends: with a sink, the media time stays where it is now.
  void MarkEnd();
  // The stopwatch counts `rate` media ns per engine ns from now on (from the
  // time it has reached: no jump); a sink's clock applies its own. 1.0 counts
  // engine time exactly; the caller keeps the rate within 0.25 to 4.
  void SetRate(double rate);
  double GetRate() const { return m_rate; }

 private:
  int64_t SinkTime() const;
  int64_t StopwatchTime() const;
  void RunOnFrom(int64_t time);

  SinkLease& m_lease;
  Stopwatch m_stopwatch;
  // What the stopwatch's elapsed time counts from: the last Start's target,
  // or where a sink it took over from stood.
  int64_t m_base = 0;
  int64_t m_floor = 0;  // the last Start's target
  bool m_audioPlayedOut = false;
  int64_t m_endTime = -1;  // the media time at which playback with a sink ended
  double m_rate = 1.0;     // media ns per engine ns on the stopwatch
};

// ReadinessProbe: the offline wait. On the manual clock the engine time
// stands still between engine frames while the workers run in real time;
// WaitUntilReady blocks the main thread, at the host's request, until the
// pipeline holds what the next engine frame needs, so that a host that
// advances the clock by one engine frame at a time shows the same pictures
// as in real time. Every queue of the pipeline, the reader's stream calls
// and the sink's feed notify the progress event, which the wait sleeps on;
// nothing polls.
//
// The wait ends false at once when the pipeline cannot progress (the
// pipeline says kStuck), at the time-out, and once the input has stalled:
// the reader has been inside one stream call for kInputStallGrace, no
// decoder can progress, and nothing else changed meanwhile (a download
// that delivers nothing more would otherwise hold the engine for the whole
// time-out each frame).
//
// Threads: main thread. Ownership: borrows the event and the pipeline, which
// must outlive it. Not copyable.
#pragma once

#include <cstdint>

#include "ZemEvent.h"

class ReadinessProbe {
 public:
  enum class Readiness { kWaiting, kReady, kStuck };
  // What the wait asks of the pipeline; its answers may change at any
  // notification of the progress event.
  class Pipeline {
   public:
    // Whether the next engine frame finds what it needs.
    virtual Readiness CheckReadiness() = 0;
    // Whether a decoder has packets waiting and room for what it makes.
    virtual bool CanADecoderProgress() = 0;
    // When the reader's current stream call began (real-time ns), 0 when it
    // is in none.
    virtual int64_t StreamCallStartNs() = 0;

   protected:
    ~Pipeline() = default;
  };

  // How long a stream call must last, with nothing else moving, to count as
  // a stalled input (real time, ns).
  static constexpr int64_t kInputStallGrace = 10000000;  // 10 ms

  ReadinessProbe(ZemEvent& progress, Pipeline& pipeline)
      : m_progress(progress), m_pipeline(pipeline) {}
  ReadinessProbe(const ReadinessProbe&) = delete;
  ReadinessProbe& operator=(const ReadinessProbe&) = delete;

  // Blocks for at most `timeoutNs` of real time; true once ready.
  bool WaitUntilReady(int64_t timeoutNs);

 private:
  // `recheckAt` becomes the time at which the stall would be established,
  // when that is before it.
  bool IsInputStalled(ZemEvent::Clock::time_point lastChange,
                      ZemEvent::Clock::time_point* recheckAt);

  ZemEvent& m_progress;
  Pipeline& m_pipeline;
};

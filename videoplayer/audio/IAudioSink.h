// IAudioSink: plays the PCM of a decoder's output queue and, while attached to
// a player, owns the playback clock. The controller holds a plain pointer for
// its own lifetime; scripts own the sink (an engine object, see
// IAudioSinkExposed).
//
// Calls come from the engine's main thread, except Stop, which may come from
// the thread that destroys a controller. A sink serves one controller at a
// time (GetClaim), one after another. Pause and Resume nest: the sink plays
// only while the pause count is 0.
//
// The `// slot N` numbers are the vtable order the engine relies on: append
// new operations, never reorder. See docs/engine-objects.md.
#pragma once

#include <cstdint>

#include "audio/SinkClaim.h"
#include "media/FrameQueue.h"
#include "media/Metadata.h"

class IAudioSink {
 public:
  virtual ~IAudioSink() = default;  // slot 0
  // Attach the decoder's PCM queue and the stream description; begin consuming.
  // Both must stay valid until Stop. May be called again on a started sink.
  virtual void Start(const AudioMetadata* metadata,
                     FrameQueue<PcmFrame, CountLimit>* queue) = 0;  // slot 1
  // Stop consuming, wait for the sink's thread, detach; the sink can be started again.
  virtual void Stop() = 0;    // slot 2
  virtual void Pause() = 0;   // slot 3
  virtual void Resume() = 0;  // slot 4
  // The media time (ns) of the audio being heard: the last start marker's
  // timestamp plus what was played since. Must not block for long.
  virtual int64_t GetMediaTime() = 0;  // slot 5
  // The queue was found finished and empty and everything taken was played.
  virtual bool IsPlaybackFinished() = 0;  // slot 6
  // Which controller the sink plays for; a controller starts, pauses and
  // stops the sink only while it holds the claim.
  virtual SinkClaim& GetClaim() = 0;  // slot 7
  // The output refused the stream (it could not be opened): the sink plays
  // nothing and its clock stands still until it is started anew.
  virtual bool HasFailed() = 0;  // slot 8
  // The output holds all it can take ahead of the clock (or the sink has
  // nothing more to hand it: not started, ended, failed), so the clock can
  // advance by an engine frame without running dry. A host on the manual
  // clock waits for this before advancing it. Sinks without a feed of their
  // own answer true.
  virtual bool IsFedAhead() { return true; }  // slot 9
};

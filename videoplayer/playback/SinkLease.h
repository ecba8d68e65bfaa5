// SinkLease: a controller's use of a sink it shares with other players. A
// sink serves one controller at a time (SinkClaim); the lease claims it,
// counts the pause levels it puts on it, and hands the sink on: given up
// while another live player has it (played without sound, logged), taken
// over from one that has finished with it, let go at the end of playback
// so that another may take it, and stopped and released when its
// controller is destroyed.
//
// Pause levels: the lease counts the levels it holds and hands them all back
// (ReleasePauses) at the end of playback and at destruction, so a sink that
// serves another player afterwards is not left paused. Once handed back, the
// sink gets no further Pause or Resume from this lease.
//
// Threads: main thread, but StopAndRelease, which runs on the thread that
// destroys the controller (the sinks count their levels thread-safely).
// Ownership: borrows the sink (the player holds its counted reference);
// `client` is the identity claims are made with. Not copyable.
#pragma once

#include <cstdint>

#include "audio/IAudioSink.h"

class SinkLease {
 public:
  // How a claim stands after Settle.
  enum class Claim {
    kHeld,     // this lease holds the sink
    kGivenUp,  // another live player holds it: this one plays without it
    kPending,  // ask again later (its holder is being destroyed, or not refused)
  };

  SinkLease(IAudioSink* sink, const void* client) : m_sink(sink), m_client(client) {}
  SinkLease(const SinkLease&) = delete;
  SinkLease& operator=(const SinkLease&) = delete;

  // The sink, or null without one or once given up.
  IAudioSink* Get() const { return m_sink; }
  bool Holds() const;

  // Claims the sink; once held it takes `clockLevels` pause levels, those the
  // media clock holds (a sink taken over is stopped first: that ends the
  // feed of the player that had finished with it). `refuseIfHeld`: a live
  // holder makes this lease give the sink up (logged); otherwise pending.
  Claim Settle(bool refuseIfHeld, int32_t clockLevels);
  // One pause level more or less, while held and not handed back.
  void Pause();
  void Resume();
  // Hands back every pause level held; later Pause/Resume go nowhere.
  void ReleasePauses();
  // Plays without the sink from here on: levels and claim given back, the
  // sink left as the script gave it (it was not started by this lease).
  void Forget();
  // Playback has ended: the levels go back, and when the media clock no
  // longer follows the sink (`playedOut`) another player may take it over.
  void Finish(bool playedOut);
  // Playback starts again after Finish: the sink is claimed anew (given up
  // when another live player has taken it over meanwhile) and takes
  // `clockLevels` pause levels.
  void Reopen(int32_t clockLevels);
  // The sink's output failed: stopped, handed back and given up (logged).
  void GiveUpFailed();
  // This lease's controller goes to be destroyed on another thread: a player
  // that claims the sink meanwhile waits for it instead of being refused.
  void MarkLeaving();
  // At destruction: stopped, then its levels handed back (so nothing is heard
  // unpaused meanwhile) and the claim released.
  void StopAndRelease();

 private:
  IAudioSink* m_sink;  // Borrowed; null once given up.
  const void* m_client;
  int32_t m_pauses = 0;
  bool m_released = false;  // levels handed back
};

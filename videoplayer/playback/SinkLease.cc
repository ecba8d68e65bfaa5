#include "playback/SinkLease.h"

#include "vesk.h"

namespace {

const ZEM::LogChannel kLogChannel = {"_videoplayer", "Main"};

void Log(const char* text) { ZEM::LogFuncChannel(kLogChannel, 0, 0, "%s", text); }

const char kSinkRefusedLine[] =
    "VideoController: the audio sink plays for another player; playing without sound";
const char kSinkFailedLine[] =
    "VideoController: the audio sink could not play the stream; playing without sound";

}  // namespace

bool SinkLease::Holds() const { return m_sink != nullptr && m_sink->GetClaim().IsHeldBy(m_client); }

SinkLease::Claim SinkLease::Settle(bool refuseIfHeld, int32_t clockLevels) {
  switch (m_sink->GetClaim().Claim(m_client)) {
    case SinkClaim::Answer::kTakenOver:
      m_sink->Stop();
      [[fallthrough]];
    case SinkClaim::Answer::kGranted:
      for (; m_pauses < clockLevels; ++m_pauses) m_sink->Pause();
      return Claim::kHeld;
    case SinkClaim::Answer::kBeingReleased:
      return Claim::kPending;
    case SinkClaim::Answer::kHeldByAnother:
      break;
  }
  if (!refuseIfHeld) return Claim::kPending;
  Log(kSinkRefusedLine);
  Forget();
  return Claim::kGivenUp;
}

void SinkLease::Pause() {
  if (!Holds() || m_released) return;
  m_sink->Pause();
  ++m_pauses;
}

void SinkLease::Resume() {
  if (!Holds() || m_released) return;
  m_sink->Resume();
  --m_pauses;
}

void SinkLease::ReleasePauses() {
  for (; m_pauses > 0; --m_pauses) m_sink->Resume();
  m_released = true;
}

void SinkLease::Forget() {
  if (Holds()) {
    ReleasePauses();
    m_sink->GetClaim().Release(m_client);
  }
  m_sink = nullptr;
}

void SinkLease::Finish(bool playedOut) {
  if (!Holds()) return;
  ReleasePauses();
  if (playedOut) m_sink->GetClaim().MarkFinished(m_client);
}

void SinkLease::Reopen(int32_t clockLevels) {
  if (m_sink == nullptr) return;
  m_released = false;
  // A holder being destroyed would answer later: this playback goes on without.
  if (Settle(true, clockLevels) == Claim::kPending) Forget();
}

// The sink's feed has ended; Stop only joins it.
void SinkLease::GiveUpFailed() {
  m_sink->Stop();
  ReleasePauses();
  m_sink->GetClaim().Release(m_client);
  m_sink = nullptr;
  Log(kSinkFailedLine);
}

void SinkLease::MarkLeaving() {
  if (m_sink != nullptr) m_sink->GetClaim().MarkLeaving(m_client);
}

void SinkLease::StopAndRelease() {
  if (!Holds()) return;
  m_sink->Stop();
  ReleasePauses();
  m_sink->GetClaim().Release(m_client);
}

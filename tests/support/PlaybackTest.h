// PlaybackTest: the base of whole-pipeline tests that play through one
// PlaybackHarness. Tear-down closes the harness, then puts the host back as
// every test expects to find it (the virtual wave-output backend, the real
// clock) before the tracked-memory leak check.
#pragma once

#include "PlaybackHarness.h"
#include "TestSupport.h"

namespace test {

class PlaybackTest : public TrackedLeakCheck {
 protected:
  void TearDown() override {
    m_player.Close();
    vesk_host::ChooseWaveOutBackend(vesk_host::WaveOutBackend::kVirtual);
    vesk_host::SetManualClock(false);
    TrackedLeakCheck::TearDown();
  }

  PlaybackHarness m_player;
};

}  // namespace test

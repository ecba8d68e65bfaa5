#include "playback/SinkLease.h"

#include <gtest/gtest.h>

#include "MediaFakes.h"
#include "TestSupport.h"

namespace {

class SinkLeaseTest : public test::TrackedLeakCheck {
 protected:
  test::CallLog m_log;
  test::FakeSink m_sink{&m_log};
  int m_owner = 0;  // the lease's identity
  int m_other = 0;  // another player's
};

struct SettleCase {
  const char* name;
  bool heldByAnother;
  bool otherFinished;  // the other holder is done with it
  bool otherLeaving;   // the other holder is being destroyed
  bool refuseIfHeld;
  SinkLease::Claim claim;
  int pauseDepth;  // on the sink afterwards
  int stops;
  bool logged;
};

void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class SinkLeaseSettleTest : public SinkLeaseTest,
                            public ::testing::WithParamInterface<SettleCase> {};

// A held sink takes the clock's pause levels (two here: buffering and a user
// pause); one taken over is stopped first; a live holder makes the lease
// give up (logged) or wait; a holder being destroyed is waited for.
TEST_P(SinkLeaseSettleTest, AnswersAsTheClaimStands) {
  const SettleCase& c = GetParam();
  if (c.heldByAnother) {
    ASSERT_EQ(m_sink.claim.Claim(&m_other), SinkClaim::Answer::kGranted);
  }
  if (c.otherFinished) m_sink.claim.MarkFinished(&m_other);
  if (c.otherLeaving) m_sink.claim.MarkLeaving(&m_other);
  vesk_host::ClearLog();
  SinkLease lease(&m_sink, &m_owner);
  EXPECT_EQ(lease.Settle(c.refuseIfHeld, 2), c.claim);
  EXPECT_EQ(m_sink.pauseDepth.load(), c.pauseDepth);
  EXPECT_EQ(m_sink.stops.load(), c.stops);
  EXPECT_EQ(lease.Holds(), c.claim == SinkLease::Claim::kHeld);
  EXPECT_EQ(lease.Get() == nullptr, c.claim == SinkLease::Claim::kGivenUp);
  EXPECT_EQ(!vesk_host::LogLines().empty(), c.logged);
  if (c.logged) {
    EXPECT_EQ(vesk_host::LogLines()[0].text,
              "VideoController: the audio sink plays for another player; playing without sound");
  }
  lease.StopAndRelease();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SinkLeaseSettleTest,
    ::testing::Values(
        SettleCase{"Free", false, false, false, true, SinkLease::Claim::kHeld, 2, 0, false},
        SettleCase{"TakenOver", true, true, false, true, SinkLease::Claim::kHeld, 2, 1, false},
        SettleCase{"Refused", true, false, false, true, SinkLease::Claim::kGivenUp, 0, 0, true},
        SettleCase{"NotYetRefused", true, false, false, false, SinkLease::Claim::kPending, 0, 0,
                   false},
        SettleCase{"HolderLeaving", true, false, true, true, SinkLease::Claim::kPending, 0, 0,
                   false}),
    [](const ::testing::TestParamInfo<SettleCase>& info) { return info.param.name; });

// Levels are counted while held and all handed back once; after that the
// sink gets no further Pause or Resume.
TEST_F(SinkLeaseTest, PauseLevelsAreCountedAndHandedBackOnce) {
  SinkLease lease(&m_sink, &m_owner);
  ASSERT_EQ(lease.Settle(false, 1), SinkLease::Claim::kHeld);
  lease.Pause();
  lease.Pause();
  lease.Resume();
  EXPECT_EQ(m_sink.pauseDepth.load(), 2);
  lease.ReleasePauses();
  EXPECT_EQ(m_sink.pauseDepth.load(), 0);
  lease.Pause();
  lease.Resume();
  lease.Resume();
  EXPECT_EQ(m_sink.pauseDepth.load(), 0);
  EXPECT_TRUE(lease.Holds());
}

// Without the claim nothing reaches the sink.
TEST_F(SinkLeaseTest, AnUnclaimedSinkGetsNoPause) {
  ASSERT_EQ(m_sink.claim.Claim(&m_other), SinkClaim::Answer::kGranted);
  SinkLease lease(&m_sink, &m_owner);
  lease.Pause();
  EXPECT_EQ(m_sink.pauseDepth.load(), 0);
  lease.StopAndRelease();
  EXPECT_EQ(m_sink.stops.load(), 0);
  EXPECT_TRUE(m_sink.claim.IsHeldBy(&m_other));
}

struct HandOnCase {
  const char* name;
  void (*act)(SinkLease&);
  bool heldAfter;       // by the lease
  bool claimableAfter;  // another player's claim is granted or takes over
  int stops;
  bool nullAfter;  // Get() gives the sink up
};

void PrintTo(const HandOnCase& c, std::ostream* os) { *os << c.name; }

class SinkLeaseHandOnTest : public SinkLeaseTest,
                            public ::testing::WithParamInterface<HandOnCase> {};

// However the lease lets go, the sink is left unpaused, and another player
// can have it exactly when the lease no longer needs it.
TEST_P(SinkLeaseHandOnTest, LeavesTheSinkUnpaused) {
  const HandOnCase& c = GetParam();
  SinkLease lease(&m_sink, &m_owner);
  ASSERT_EQ(lease.Settle(false, 2), SinkLease::Claim::kHeld);
  c.act(lease);
  EXPECT_EQ(m_sink.pauseDepth.load(), 0);
  EXPECT_EQ(lease.Holds(), c.heldAfter);
  EXPECT_EQ(lease.Get() == nullptr, c.nullAfter);
  EXPECT_EQ(m_sink.stops.load(), c.stops);
  const SinkClaim::Answer answer = m_sink.claim.Claim(&m_other);
  EXPECT_EQ(answer == SinkClaim::Answer::kGranted || answer == SinkClaim::Answer::kTakenOver,
            c.claimableAfter);
  if (lease.Holds()) lease.StopAndRelease();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SinkLeaseHandOnTest,
    ::testing::Values(
        HandOnCase{"Forget", [](SinkLease& l) { l.Forget(); }, false, true, 0, true},
        HandOnCase{"FinishPlayedOut", [](SinkLease& l) { l.Finish(true); }, true, true, 0, false},
        HandOnCase{"FinishOnTheSinksClock", [](SinkLease& l) { l.Finish(false); }, true, false, 0,
                   false},
        HandOnCase{"GiveUpFailed", [](SinkLease& l) { l.GiveUpFailed(); }, false, true, 1, true},
        HandOnCase{"StopAndRelease", [](SinkLease& l) { l.StopAndRelease(); }, false, true, 1,
                   false}),
    [](const ::testing::TestParamInfo<HandOnCase>& info) { return info.param.name; });

TEST_F(SinkLeaseTest, AFailedSinkIsLoggedAsGivenUp) {
  vesk_host::ClearLog();
  SinkLease lease(&m_sink, &m_owner);
  ASSERT_EQ(lease.Settle(false, 1), SinkLease::Claim::kHeld);
  lease.GiveUpFailed();
  ASSERT_EQ(vesk_host::LogLines().size(), 1u);
  EXPECT_EQ(vesk_host::LogLines()[0].text,
            "VideoController: the audio sink could not play the stream; playing without sound");
}

// A claim made while the holder goes to be destroyed waits for it.
TEST_F(SinkLeaseTest, MarkLeavingMakesOthersWait) {
  SinkLease lease(&m_sink, &m_owner);
  ASSERT_EQ(lease.Settle(false, 1), SinkLease::Claim::kHeld);
  lease.MarkLeaving();
  EXPECT_EQ(m_sink.claim.Claim(&m_other), SinkClaim::Answer::kBeingReleased);
  lease.StopAndRelease();
  EXPECT_EQ(m_sink.claim.Claim(&m_other), SinkClaim::Answer::kGranted);
}

}  // namespace

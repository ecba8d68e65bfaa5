// SinkClaim: who may use a sink, as answered to each claimant in turn.
#include "audio/SinkClaim.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Answer = SinkClaim::Answer;

// Two claimants with the alignment of any controller.
alignas(8) const char kFirst[8] = {};
// A claimant is known by its address alone, so two distinct objects are enough and their bytes
// don't matter.
alignas(8) const char kSecond[8] = {};

struct ClaimCase {
  const char* name;
  std::function<void(SinkClaim&)> before;  // what the first did with the claim
  Answer second;                           // the answer to the second claimant
  bool firstHolds;                         // afterwards
};

class SinkClaimTest : public ::testing::TestWithParam<ClaimCase> {};

// Each row replays the first claimant's history on a fresh claim, then lets the second ask once.
TEST_P(SinkClaimTest, AnswersTheSecondClaimant) {
  const ClaimCase& c = GetParam();
  SinkClaim claim;
  c.before(claim);
  EXPECT_EQ(claim.Claim(kSecond), c.second);
  EXPECT_EQ(claim.IsHeldBy(kFirst), c.firstHolds);
  // Only these two answers pass the claim on; after the other two the second holds nothing, so the
  // row needs no field for it.
  const bool secondHolds = c.second == Answer::kGranted || c.second == Answer::kTakenOver;
  EXPECT_EQ(claim.IsHeldBy(kSecond), secondHolds);
  // A claim is its holder's to give back: the second's Release frees what
  // it holds and leaves the first's alone.
  claim.Release(kSecond);
  EXPECT_EQ(claim.IsHeldBy(kFirst), c.firstHolds);
  // Granted in every row: the claim is either free by now or still the first's own, and a holder
  // that asks again is granted even after MarkLeaving.
  EXPECT_EQ(claim.Claim(kFirst), Answer::kGranted);
}

INSTANTIATE_TEST_SUITE_P(
    Claims, SinkClaimTest,
    ::testing::Values(ClaimCase{"Free", [](SinkClaim&) {}, Answer::kGranted, false},
                      ClaimCase{"HeldByALivePlayer", [](SinkClaim& s) { s.Claim(kFirst); },
                                Answer::kHeldByAnother, true},
                      ClaimCase{"HolderFinished",
                                [](SinkClaim& s) {
                                  s.Claim(kFirst);
                                  s.MarkFinished(kFirst);
                                },
                                Answer::kTakenOver, false},
                      ClaimCase{"HolderLeaving",
                                [](SinkClaim& s) {
                                  s.Claim(kFirst);
                                  s.MarkLeaving(kFirst);
                                },
                                Answer::kBeingReleased, true},
                      ClaimCase{"FinishedHolderLeaving",
                                [](SinkClaim& s) {
                                  s.Claim(kFirst);
                                  s.MarkFinished(kFirst);
                                  s.MarkLeaving(kFirst);
                                },
                                Answer::kBeingReleased, true},
                      ClaimCase{"HolderReleased",
                                [](SinkClaim& s) {
                                  s.Claim(kFirst);
                                  s.MarkLeaving(kFirst);
                                  s.Release(kFirst);
                                },
                                Answer::kGranted, false},
                      ClaimCase{"MarksOfANonHolderIgnored",
                                [](SinkClaim& s) {
                                  s.Claim(kFirst);
                                  s.MarkFinished(kSecond);
                                  s.MarkLeaving(kSecond);
                                },
                                Answer::kHeldByAnother, true}),
    [](const ::testing::TestParamInfo<ClaimCase>& info) { return info.param.name; });

TEST(SinkClaimHolderTest, AHolderAsksAgainAndIsGrantedWhateverItMarked) {
  SinkClaim claim;
  EXPECT_EQ(claim.Claim(kFirst), Answer::kGranted);
  claim.MarkFinished(kFirst);
  claim.MarkLeaving(kFirst);
  // The marks only affect what others are told; the holder gets kGranted, not kTakenOver or
  // kBeingReleased.
  EXPECT_EQ(claim.Claim(kFirst), Answer::kGranted);
  EXPECT_TRUE(claim.IsHeldBy(kFirst));
}

}  // namespace

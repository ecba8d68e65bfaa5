#include "playback/ReadinessProbe.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace {

using Readiness = ReadinessProbe::Readiness;

// A pipeline whose answers the test sets; every question is counted.
class FakePipeline : public ReadinessProbe::Pipeline {
 public:
  Readiness CheckReadiness() override {
    ++checks;
    return readiness.load();
  }
  bool CanADecoderProgress() override { return decoderCanProgress.load(); }
  int64_t StreamCallStartNs() override { return streamCallStart.load(); }

  std::atomic<Readiness> readiness{Readiness::kWaiting};
  std::atomic<bool> decoderCanProgress{false};
  std::atomic<int64_t> streamCallStart{0};
  std::atomic<int> checks{0};
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             ZemEvent::Clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kLong = 20000000000;  // 20 s: a wait that must not run out

class ReadinessProbeTest : public ::testing::Test {
 protected:
  ZemEvent m_progress;
  FakePipeline m_pipeline;
  ReadinessProbe m_probe{m_progress, m_pipeline};
};

TEST_F(ReadinessProbeTest, ReadyOrStuckAnswersAtOnce) {
  m_pipeline.readiness = Readiness::kReady;
  EXPECT_TRUE(m_probe.WaitUntilReady(kLong));
  m_pipeline.readiness = Readiness::kStuck;
  EXPECT_FALSE(m_probe.WaitUntilReady(kLong));
  EXPECT_EQ(m_pipeline.checks.load(), 2);
}

// The wait sleeps on the progress event and asks again after each change.
// The longest time-out is a wait without end, not a deadline wrapped round
// into the past.
TEST_F(ReadinessProbeTest, AChangeNotifiedEndsTheWait) {
  for (int64_t timeout : {kLong, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(timeout);
    m_pipeline.readiness = Readiness::kWaiting;
    m_pipeline.checks = 0;
    std::thread worker([&] {
      while (m_pipeline.checks.load() == 0) std::this_thread::yield();
      m_pipeline.readiness = Readiness::kReady;
      m_progress.Notify();
    });
    EXPECT_TRUE(m_probe.WaitUntilReady(timeout));
    worker.join();
    EXPECT_GE(m_pipeline.checks.load(), 2);
  }
}

TEST_F(ReadinessProbeTest, WithoutAChangeTheTimeOutEndsIt) {
  EXPECT_FALSE(m_probe.WaitUntilReady(30000000));
  EXPECT_FALSE(m_probe.WaitUntilReady(-1));  // no time at all: one look
}

struct StallCase {
  const char* name;
  bool inStreamCall;
  bool decoderCanProgress;
  bool stalled;  // ends long before the time-out
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class ReadinessProbeStallTest : public ReadinessProbeTest,
                                public ::testing::WithParamInterface<StallCase> {};

// A reader inside a stream call for the grace with no decoder able to go on
// is a stalled input: the wait gives up (false) rather than wait for the
// pipeline, which here becomes ready only after far longer than the grace.
// Otherwise it waits on and sees the pipeline become ready.
TEST_P(ReadinessProbeStallTest, GivesUpOnlyOnAStalledInput) {
  const StallCase& c = GetParam();
  if (c.inStreamCall) m_pipeline.streamCallStart = NowNs();
  m_pipeline.decoderCanProgress = c.decoderCanProgress;
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(c.stalled ? 2000 : 100));
    m_pipeline.readiness = Readiness::kReady;
    m_progress.Notify();
  });
  EXPECT_EQ(m_probe.WaitUntilReady(kLong), !c.stalled);
  worker.join();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadinessProbeStallTest,
    ::testing::Values(StallCase{"InAStreamCallWithNothingToDecode", true, false, true},
                      StallCase{"ADecoderCanStillProgress", true, true, false},
                      StallCase{"NotInAStreamCall", false, false, false}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

}  // namespace

// The stand-in engine core library: clock, log, statistics, profiler zones
// and per-frame events.
#include <algorithm>
#include <functional>
#include <thread>

#include "TestSupport.h"
#include "vesk.h"

namespace {

TEST(EngineClockTest, ManualClockMovesOnlyWhenAdvancedAndNeverStepsBack) {
  vesk_host::SetManualClock(true);
  uint64_t start = ZemGetTimestamp();
  test::SettleBriefly();
  EXPECT_EQ(ZemGetTimestamp(), start);
  vesk_host::AdvanceClock(2'000'000'000);
  EXPECT_EQ(ZemGetTimestamp(), start + 2'000'000'000);
  vesk_host::SetManualClock(false);
  EXPECT_GE(ZemGetTimestamp(), start + 2'000'000'000);
  EXPECT_EQ(ZemGetTimestampFrequency(), 1'000'000'000u);
}

TEST(EngineClockTest, RealClockAdvancesAcrossASleep) {
  uint64_t before = ZemGetTimestamp();
  ZemThreadSleep(5);
  EXPECT_GE(ZemGetTimestamp() - before, 5'000'000u);
}

TEST(LogChannelTest, LinesAreKeptWithTheirChannel) {
  vesk_host::ClearLog();
  ZEM::LogChannel channel{"_videoplayer", "Main"};
  ZEM::LogFuncChannel(channel, 0, 0, "VideoController: %s", "playback is finished");
  auto lines = vesk_host::LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].channel, "_videoplayer/Main");
  EXPECT_EQ(lines[0].type, 0);
  EXPECT_EQ(lines[0].text, "VideoController: playback is finished");
  vesk_host::ClearLog();
  EXPECT_TRUE(vesk_host::LogLines().empty());
}

ZemStaticStatisticsEntry g_entry("Test/buffering", false, ZemStatisticsType_Sum, "test entry");
ZemStaticStatisticsEntry g_timeEntry("Test/time", false, ZemStatisticsType_Time, "test time");

TEST(StatisticsTest, EntriesCountAndSumTheirValues) {
  EXPECT_STREQ(g_entry.GetName(), "Test/buffering");
  EXPECT_EQ(vesk_host::Statistics()["Test/buffering"].count, 0u);
  g_entry.Add(40);
  g_entry.Add(2);
  auto totals = vesk_host::Statistics()["Test/buffering"];
  EXPECT_EQ(totals.count, 2u);
  EXPECT_EQ(totals.sum, 42);
}

TEST(StatisticsTest, StopwatchAddsElapsedMicrosecondsOnDestruction) {
  vesk_host::SetManualClock(true);
  {
    ZemStatisticsStopwatch watch(g_timeEntry);
    vesk_host::AdvanceClock(3'500'000);
    EXPECT_EQ(vesk_host::Statistics()["Test/time"].count, 0u);
  }
  vesk_host::SetManualClock(false);
  auto totals = vesk_host::Statistics()["Test/time"];
  EXPECT_EQ(totals.count, 1u);
  EXPECT_EQ(totals.sum, 3500);
}

TEST(ProfilerZonesTest, ZonesRecordNameThreadAndClosing) {
  uint64_t worker = 0;
  std::thread thread([&] {
    tmTaskletZone zone(2, "VpxDecoder::DecodeThread");
    worker = vesk_host::CurrentThreadId();
  });
  thread.join();
  auto zones = vesk_host::ProfilerZones();
  auto it = std::find_if(zones.begin(), zones.end(),
                         [](const auto& z) { return z.name == "VpxDecoder::DecodeThread"; });
  ASSERT_NE(it, zones.end());
  EXPECT_EQ(it->flags, 2);
  EXPECT_EQ(it->threadId, worker);
  EXPECT_NE(it->threadId, vesk_host::CurrentThreadId());
  EXPECT_TRUE(it->closed);
}

struct Listener : IVeskEvents {
  void OnFrame(uint32_t, uint64_t, float, void*, uint32_t) override {
    order->push_back(id);
    if (onFrame) onFrame();
  }
  int id = 0;
  std::vector<int>* order = nullptr;
  std::function<void()> onFrame;
};

TEST(EventServiceTest, ListenersRunInRegistrationOrderAndMayUnregisterDuringAFrame) {
  std::vector<int> order;
  Listener a, b, c;
  a.id = 1, b.id = 2, c.id = 3;
  a.order = b.order = c.order = &order;
  a.onFrame = [&] { VeOS->UnregisterEventListener(&b, 0); };  // b is not called this frame
  b.onFrame = [&] { FAIL() << "called after its removal"; };
  c.onFrame = [&] { VeOS->RegisterEventListener(&b, 0); };   // b returns from the next frame
  for (Listener* l : {&a, &b, &c}) VeOS->RegisterEventListener(l, 0);
  vesk_host::Tick();
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  a.onFrame = nullptr;
  b.onFrame = nullptr;
  c.onFrame = nullptr;
  order.clear();
  vesk_host::Tick();
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
  for (Listener* l : {&a, &b, &c}) VeOS->UnregisterEventListener(l, 0);
  EXPECT_EQ(vesk_host::EventListenerCount(), 0u);
}

}  // namespace

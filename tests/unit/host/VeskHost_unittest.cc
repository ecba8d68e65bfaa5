// The stand-in engine core library: clock, log, statistics, profiler zones,
// the mutex registry and per-frame events.
#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "vesk.h"

namespace {

TEST(EngineClockTest, ManualClockMovesOnlyWhenAdvancedAndNeverStepsBack) {
  vesk_host::SetManualClock(true);
  uint64_t start = ZemGetTimestamp();
  test::SettleBriefly();
  // Real time passed during the pause above, yet the manual clock must not have moved.
  EXPECT_EQ(ZemGetTimestamp(), start);
  vesk_host::AdvanceClock(2'000'000'000);
  EXPECT_EQ(ZemGetTimestamp(), start + 2'000'000'000);
  vesk_host::SetManualClock(false);
  // Manual time was pushed two seconds ahead of real time. Going back to the real clock must not
  // show an earlier value than was already handed out.
  EXPECT_GE(ZemGetTimestamp(), start + 2'000'000'000);
  // One tick is a nanosecond, so the 2'000'000'000 above is two seconds.
  EXPECT_EQ(ZemGetTimestampFrequency(), 1'000'000'000u);
}

TEST(EngineClockTest, RealClockAdvancesAcrossASleep) {
  uint64_t before = ZemGetTimestamp();
  ZemThreadSleep(5);
  // 5 ms are 5,000,000 ticks. Only the lower bound is checked, since a sleep may last longer.
  EXPECT_GE(ZemGetTimestamp() - before, 5'000'000u);
}

TEST(LogChannelTest, LinesAreKeptWithTheirChannel) {
  vesk_host::ClearLog();
  ZEM::LogChannel channel{"_videoplayer", "Main"};
  ZEM::LogFuncChannel(channel, 0, 0, "VideoController: %s", "playback is finished");
  auto lines = vesk_host::LogLines();
  ASSERT_EQ(lines.size(), 1u);
  // The two parts of the channel are joined with a slash, and the text is kept already formatted.
  EXPECT_EQ(lines[0].channel, "_videoplayer/Main");
  EXPECT_EQ(lines[0].type, 0);
  EXPECT_EQ(lines[0].text, "VideoController: playback is finished");
  vesk_host::ClearLog();
  EXPECT_TRUE(vesk_host::LogLines().empty());
}

TEST(LogChannelTest, KeepsOnlyTheLatestLines) {
  vesk_host::ClearLog();
  ZEM::LogChannel channel{"_videoplayer", "Main"};
  const size_t logged = vesk_host::kLogLinesKept + 10;
  for (size_t i = 0; i < logged; ++i) ZEM::LogFuncChannel(channel, 0, 0, "line %zu", i);
  auto lines = vesk_host::LogLines();
  ASSERT_EQ(lines.size(), vesk_host::kLogLinesKept);
  EXPECT_EQ(lines.front().text, "line 10");
  EXPECT_EQ(lines.back().text, "line " + std::to_string(logged - 1));
  vesk_host::ClearLog();
}

ZemStaticStatisticsEntry g_entry("Test/buffering", false, ZemStatisticsType_Sum, "test entry");
ZemStaticStatisticsEntry g_timeEntry("Test/time", false, ZemStatisticsType_Time, "test time");

TEST(StatisticsTest, EntriesCountAndSumTheirValues) {
  EXPECT_STREQ(g_entry.GetName(), "Test/buffering");
  // The entry must still be untouched, so no other code running in this process may add to it
  // first.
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
    // The inner scope sets the moment of destruction, while the clock is still manual, so the
    // elapsed time is exact.
    ZemStatisticsStopwatch watch(g_timeEntry);
    vesk_host::AdvanceClock(3'500'000);
    // Nothing is recorded while the stopwatch is still running.
    EXPECT_EQ(vesk_host::Statistics()["Test/time"].count, 0u);
  }
  vesk_host::SetManualClock(false);
  auto totals = vesk_host::Statistics()["Test/time"];
  EXPECT_EQ(totals.count, 1u);
  // 3'500'000 ns are added as 3500 microseconds.
  EXPECT_EQ(totals.sum, 3500);
}

TEST(ProfilerZonesTest, ZonesRecordNameThreadAndClosing) {
  uint64_t worker = 0;
  std::thread thread([&] {
    tmTaskletZone zone(2, "VpxDecoder::DecodeThread");
    // The id has to be taken on the worker itself; the join below makes it visible here before it
    // is compared.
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

// The record of `name`, and how many records carry that name.
std::pair<vesk_host::ZoneRecord, size_t> ZoneNamed(const std::string& name) {
  auto zones = vesk_host::ProfilerZones();
  auto it = std::find_if(zones.begin(), zones.end(), [&](const auto& z) { return z.name == name; });
  size_t count =
      std::count_if(zones.begin(), zones.end(), [&](const auto& z) { return z.name == name; });
  return {it != zones.end() ? *it : vesk_host::ZoneRecord{}, count};
}

TEST(ProfilerZonesTest, RepeatedOpeningsCountOnTheNamesOneRecord) {
  // Other zones may already be recorded, so the positions below are relative to this size.
  const size_t before = vesk_host::ProfilerZones().size();
  {
    tmTaskletZone outer(2, "Probe::Repeated");
    // Opened while outer is still open: both count on one record, which takes over the flags of
    // the newer opening, 1.
    tmTaskletZone inner(1, "Probe::Repeated");
    auto [open, records] = ZoneNamed("Probe::Repeated");
    EXPECT_EQ(records, 1u);
    EXPECT_EQ(open.openings, 2u);
    EXPECT_EQ(open.open, 2u);
    EXPECT_FALSE(open.closed);
    EXPECT_EQ(open.flags, 1) << "the latest opening's";
  }
  { tmTaskletZone later(2, "Probe::Later"); }
  uint64_t worker = 0;
  std::thread thread([&] {
    // The 100 zones open and close one after another, on a different thread from the first two,
    // and still land on the same record.
    for (int i = 0; i < 100; ++i) tmTaskletZone zone(2, "Probe::Repeated");
    worker = vesk_host::CurrentThreadId();
  });
  thread.join();
  auto zones = vesk_host::ProfilerZones();
  ASSERT_EQ(zones.size(), before + 2) << "one record per name";
  // Opening the name again after Probe::Later does not move its record to the back.
  EXPECT_EQ(zones[before].name, "Probe::Repeated") << "in the order of first opening";
  EXPECT_EQ(zones[before + 1].name, "Probe::Later");
  // 2 openings on the main thread plus 100 on the worker.
  EXPECT_EQ(zones[before].openings, 102u);
  EXPECT_EQ(zones[before].open, 0u);
  EXPECT_TRUE(zones[before].closed);
  EXPECT_EQ(zones[before].flags, 2);
  // The thread, like the flags, is that of the latest opening.
  EXPECT_EQ(zones[before].threadId, worker);
}

TEST(MutexRegistryTest, UnregisteredMutexesLeaveAndTheirNamesStayOnce) {
  int first = 0, second = 0, stranger = 0;
  auto liveNamed = [](const char* member) {
    auto all = vesk_host::RegisteredMutexes();
    return std::count_if(all.begin(), all.end(),
                         [&](const auto& r) { return r.memberName == member; });
  };
  ZemRegisterMutex(&first, "RegistryProbe", "m_lock", 0);
  ZemRegisterMutex(&second, "RegistryProbe", "m_lock", 7);
  ZemRegisterMutex(&second, "RegistryProbe", "m_relock", 9);  // same address: replaces
  EXPECT_EQ(liveNamed("m_lock"), 1);
  EXPECT_EQ(liveNamed("m_relock"), 1);
  ZemUnregisterMutex(&stranger);  // never registered: nothing happens
  ZemUnregisterMutex(&first);
  EXPECT_EQ(liveNamed("m_lock"), 0);
  auto live = vesk_host::RegisteredMutexes();
  auto it =
      std::find_if(live.begin(), live.end(), [&](const auto& r) { return r.mutex == &second; });
  ASSERT_NE(it, live.end());
  EXPECT_EQ(it->spinCount, 9u);
  ZemUnregisterMutex(&second);
  EXPECT_EQ(liveNamed("m_relock"), 0);
  auto names = vesk_host::RegisteredMutexNames();
  for (const char* member : {"m_lock", "m_relock"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(),
                         std::make_pair(std::string("RegistryProbe"), std::string(member))),
              1)
        << member;
  }
}

// Notes its id before running its hook, so the call is on record even if the hook changes the
// listener list. The order pointer must be set before the first frame.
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
  c.onFrame = [&] { VeOS->RegisterEventListener(&b, 0); };  // b returns from the next frame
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

#include "playback/VideoPlayerDeleter.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <utility>

#include "MediaFakes.h"
#include "ThreadNames.h"

namespace {

using ::testing::ElementsAre;

constexpr char kPlayersTag[] = "VideoPlayerDeleter::m_players";

uint64_t DestructorTimesSoFar() {
  // The count runs on across tests in the process, so the fixture compares it with the value taken
  // in SetUp.
  return vesk_host::Statistics()["VideoPlayer/destructorTime"].count;
}

class VideoPlayerDeleterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken after the fixture's members are constructed, and compared in TearDown before they are
    // destroyed, so their own blocks cancel out.
    m_before = test::BlocksBesidesTheDeleter();
    m_destructorTimesBefore = DestructorTimesSoFar();
    m_zonesBefore = vesk_host::ProfilerZones();
  }
  void TearDown() override {
    // Gates open first: a test that stopped early at a failed ASSERT may have left a destruction
    // blocked, and the pending count would then never reach zero.
    for (auto& gate : m_gates) gate.Open();
    EXPECT_TRUE(TickUntilCollected());
    vesk_host::FailTrackedAllocations(nullptr, 0);
    auto after = test::BlocksBesidesTheDeleter();
    EXPECT_EQ(after.blocks, m_before.blocks) << "tracked blocks leaked";
    EXPECT_EQ(after.bytes, m_before.bytes) << "tracked bytes leaked";
  }

  // A controller playing audio into `sink` (m_sink when null), whose
  // parser's destruction waits for gate `gate`.
  ZemTrackedPtr<VideoController> MakePlaying(int gate, test::FakeFactory& factory,
                                             test::FakeSink* sink = nullptr) {
    // Must be set before the controller is constructed, because the factory has already supplied
    // the parser by the time the constructor returns.
    factory.parserDestroyGate = &m_gates[gate];
    ZemTrackedPtr<VideoController> controller(ZemNewTracked<VideoController>(
        "VideoPlayer.m_video", __FILE__, __LINE__, sink != nullptr ? sink : &m_sink, nullptr, 0,
        false, factory));
    factory.parser->OfferAudio();
    factory.parser->metadataReady = true;
    // The first Update acts on the metadata; the audio is filled after it, and the second Update
    // then reaches PLAYING.
    controller->Update();
    factory.audio->FillTo(30);
    factory.parser->audioPackets->SetFinished();
    controller->Update();
    EXPECT_EQ(controller->GetState(), PLAYING);
    return controller;
  }

  bool TickUntilCollected(size_t pending = 0) {
    // Each poll ticks the host, since finished entries are collected only from a tick. A nonzero
    // `pending` waits until that many are left.
    return test::Eventually([&] {
      vesk_host::Tick();
      return VideoPlayerDeleter::GetPendingCount() == pending;
    });
  }

  // Values this test added to "VideoPlayer/destructorTime".
  uint64_t DestructorTimes() { return DestructorTimesSoFar() - m_destructorTimesBefore; }

  vesk_host::TrackedTotals m_before;
  uint64_t m_destructorTimesBefore = 0;
  std::vector<vesk_host::ZoneRecord> m_zonesBefore;
  // Declared ahead of the fakes that are given its address, so it is destroyed after them.
  test::CallLog m_log;
  test::FakeFactory m_factory{&m_log};
  test::FakeSink m_sink{&m_log};
  test::Gate m_gates[2];
  // Counted objects start with one lock, their own; a pending entry raises that to two.
  test::CountedObject m_stream{"stream", &m_log};
  test::CountedObject m_sinkObject{"sink", &m_log};
};

TEST_F(VideoPlayerDeleterTest, DestroysAPlayingControllerOffTheMainThread) {
  ZemTrackedPtr<VideoController> controller = MakePlaying(0, m_factory);
  size_t listenersBefore = vesk_host::EventListenerCount();
  VideoPlayerDeleter::ScheduleDestruction(std::move(controller), &m_stream, &m_sinkObject);
  size_t listenersAfterFirstUse = vesk_host::EventListenerCount();
  // Here the destruction is still held inside the parser's destructor.
  EXPECT_EQ(m_stream.locks, 2);
  EXPECT_EQ(m_sinkObject.locks, 2);
  EXPECT_EQ(VideoPlayerDeleter::GetPendingCount(), 1u);
  // The stopped sink shows that destruction has begun on the other thread, although the parser's
  // destructor is still blocked.
  EXPECT_TRUE(test::Eventually([&] { return m_sink.stops == 1; }));
  // Ticks alone must not collect an entry whose thread is still running.
  for (int i = 0; i < 3; ++i) vesk_host::Tick();
  EXPECT_EQ(VideoPlayerDeleter::GetPendingCount(), 1u);
  EXPECT_EQ(m_stream.locks, 2);
  EXPECT_EQ(DestructorTimes(), 0u);

  m_gates[0].Open();
  EXPECT_TRUE(TickUntilCollected());
  EXPECT_EQ(m_stream.locks, 1);
  EXPECT_EQ(m_sinkObject.locks, 1);
  EXPECT_EQ(m_stream.offMainThreadCalls + m_sinkObject.offMainThreadCalls, 0);
  auto calls = m_log.Calls();
  // Guards the `end() - 2` below, which needs at least two entries.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
              ElementsAre("Unlock sink", "Unlock stream"));
  EXPECT_EQ(DestructorTimes(), 1u);
  uint64_t mainThread = vesk_host::CurrentThreadId();
  int zones = 0;
  for (const auto& zone : test::ZonesOpenedSince(m_zonesBefore)) {
    if (zone.name != "VideoPlayer/destructorTime") continue;
    zones += static_cast<int>(zone.openings);
    EXPECT_NE(zone.threadId, mainThread);
    EXPECT_TRUE(zone.closed);
  }
  EXPECT_EQ(zones, 1);
  // The deleter registers itself on first use only and stays registered.
  VideoPlayerDeleter::ScheduleDestruction(nullptr, nullptr, nullptr);
  EXPECT_TRUE(TickUntilCollected());
  EXPECT_EQ(vesk_host::EventListenerCount(), listenersAfterFirstUse);
  // An earlier test may already have registered the deleter, so the difference is 0 or 1. The
  // subtraction is unsigned, so a drop in listeners would wrap and fail too.
  EXPECT_LE(listenersAfterFirstUse - listenersBefore, 1u);
  EXPECT_GE(listenersAfterFirstUse, 1u);
}

TEST_F(VideoPlayerDeleterTest, TheDestroyingThreadIsNamedWhileItRuns) {
  auto deleters = [] {
    auto names = test::ThreadNames();
    return std::count(names.begin(), names.end(), "Player deleter");
  };
  EXPECT_EQ(deleters(), 0);
  ZemTrackedPtr<VideoController> controller = MakePlaying(0, m_factory);
  VideoPlayerDeleter::ScheduleDestruction(std::move(controller), &m_stream, &m_sinkObject);
  // Held inside the parser's destructor until the gate opens.
  EXPECT_TRUE(test::Eventually([&] { return m_sink.stops == 1; }));
  EXPECT_EQ(deleters(), 1);
  m_gates[0].Open();
  EXPECT_TRUE(TickUntilCollected());
  // The thread has to be gone once its entry is collected, not left idle under that name.
  EXPECT_EQ(deleters(), 0);
}

TEST_F(VideoPlayerDeleterTest, EntriesAreCollectedInTheOrderTheyFinish) {
  test::FakeFactory secondFactory{&m_log};
  // A sink plays for one controller at a time (the second would wait for
  // the first's destruction to let go of m_sink), so each has its own.
  test::FakeSink secondSink{&m_log};
  ZemTrackedPtr<VideoController> first = MakePlaying(0, m_factory);
  test::CountedObject firstStream{"first stream", &m_log};
  VideoPlayerDeleter::ScheduleDestruction(std::move(first), &firstStream, nullptr);
  ZemTrackedPtr<VideoController> second = MakePlaying(1, secondFactory, &secondSink);
  VideoPlayerDeleter::ScheduleDestruction(std::move(second), &m_stream, &m_sinkObject);
  EXPECT_EQ(VideoPlayerDeleter::GetPendingCount(), 2u);

  // The entry scheduled second finishes first, and must be collected while the first is still
  // blocked.
  m_gates[1].Open();
  EXPECT_TRUE(TickUntilCollected(1));
  EXPECT_EQ(m_stream.locks, 1);
  EXPECT_EQ(firstStream.locks, 2);
  EXPECT_EQ(DestructorTimes(), 1u);

  m_gates[0].Open();
  EXPECT_TRUE(TickUntilCollected());
  EXPECT_EQ(firstStream.locks, 1);
  EXPECT_EQ(DestructorTimes(), 2u);
}

TEST_F(VideoPlayerDeleterTest, AnEmptyHandOverStillMakesAnEntry) {
  // With no controller there is nothing to destroy, so no destructor time is recorded, yet the
  // stream stays locked until the entry is collected.
  VideoPlayerDeleter::ScheduleDestruction(nullptr, &m_stream, nullptr);
  EXPECT_EQ(VideoPlayerDeleter::GetPendingCount(), 1u);
  EXPECT_EQ(m_stream.locks, 2);
  EXPECT_TRUE(TickUntilCollected());
  EXPECT_EQ(m_stream.locks, 1);
  EXPECT_EQ(DestructorTimes(), 0u);
}

// Without a record or a thread the controller is destroyed in the call, so
// neither it nor its threads are lost.
class DeleterFaultTest : public VideoPlayerDeleterTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(DeleterFaultTest, FallsBackToDestroyingInPlace) {
  ZemTrackedPtr<VideoController> controller = MakePlaying(0, m_factory);
  // Opened before the hand-over: destruction now runs on the calling thread, which would otherwise
  // block on the gate forever.
  m_gates[0].Open();
  // Armed only once the controller exists, so the failure hits the hand-over and not the setup.
  vesk_host::FailTrackedAllocations(GetParam(), 1);
  VideoPlayerDeleter::ScheduleDestruction(std::move(controller), &m_stream, &m_sinkObject);
  vesk_host::FailTrackedAllocations(nullptr, 0);
  // Checked without waiting, because the destruction is complete when the call returns.
  EXPECT_EQ(m_sink.stops, 1);
  EXPECT_EQ(DestructorTimes(), 1u);
  EXPECT_TRUE(TickUntilCollected());
  EXPECT_EQ(m_stream.locks, 1);
  EXPECT_EQ(m_sinkObject.locks, 1);
}

INSTANTIATE_TEST_SUITE_P(Allocations, DeleterFaultTest,
                         ::testing::Values("PlayerData", "ZemThread::params"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the tag
                           // with colons is mapped to a plain name. "PlayerData" is exactly 10
                           // characters long.
                           return std::string(info.param).substr(0, 10) == "PlayerData"
                                      ? std::string("PlayerData")
                                      : std::string("ThreadStart");
                         });

}  // namespace

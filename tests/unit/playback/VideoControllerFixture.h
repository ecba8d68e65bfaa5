// The controller's test fixture over the fake parser, decoders and sink
// (MediaFakes.h), on the manual engine clock, shared by the controller's
// test files (VideoController*_unittest.cc).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "MediaFakes.h"
#include "TestPacket.h"
#include "playback/FramePacer.h"
#include "playback/PictureGrid.h"
#include "playback/VideoController.h"

namespace controller_test {

using ::testing::ElementsAre;

constexpr int64_t kMs = 1000000;
const char kLowLine[] =
    "VideoController: starting buffering because audio/video queues are running low on frames";
const char kFollowUpLine[] = "VideoController: starting buffering followup pause";
const char kResumeLine[] = "VideoController: resuming playback after buffering";
const char kFinishedLine[] = "VideoController: playback is finished";
const char kSinkRefusedLine[] =
    "VideoController: the audio sink plays for another player; playing without sound";
const char kSinkFailedLine[] =
    "VideoController: the audio sink could not play the stream; playing without sound";

inline std::vector<std::string> LoggedTexts() {
  std::vector<std::string> texts;
  for (const auto& line : vesk_host::LogLines()) {
    EXPECT_EQ(line.channel, "_videoplayer/Main");
    EXPECT_EQ(line.type, 0);
    texts.push_back(line.text);
  }
  return texts;
}

class VideoControllerTest : public test::TrackedLeakCheck {
 protected:
  void SetUp() override {
    test::TrackedLeakCheck::SetUp();
    vesk_host::SetManualClock(true);
    vesk_host::ClearLog();
    m_statsBefore = vesk_host::Statistics();
    m_zonesBefore = vesk_host::ProfilerZones();
  }
  void TearDown() override {
    delete m_controller;
    test::TrackedLeakCheck::TearDown();
  }

  void Make(bool withSink, int32_t track = 0, bool looped = false) {
    m_controller = ZemNewTracked<VideoController>("VideoPlayer.m_video", __FILE__, __LINE__,
                                                  withSink ? &m_sink : nullptr, Stream(), track,
                                                  looped, m_factory);
    ASSERT_NE(m_controller, nullptr);
  }
  IZemStream* Stream() { return reinterpret_cast<IZemStream*>(&m_streamStandIn); }
  test::FakeParser& Parser() { return *m_factory.parser; }
  test::FakeVideoDecoder& Video() { return *m_factory.video; }
  test::FakeAudioDecoder& Audio() { return *m_factory.audio; }
  VideoController& C() { return *m_controller; }

  // Metadata ready with the given packet queues; one Update.
  void ReadyMetadata(bool video, bool audio) {
    if (video) Parser().OfferVideo();
    if (audio) Parser().OfferAudio();
    Parser().metadataReady = true;
    C().Update();
  }
  // Everything the initial buffering waits for.
  void FillForStart(std::initializer_list<int64_t> pictures = {0, 40 * kMs, 80 * kMs}) {
    if (m_factory.video != nullptr) {
      for (int64_t t : pictures) Video().Push(t);
      Video().output.queue.SetFinished();  // counts as full
    }
    if (m_factory.audio != nullptr) Audio().FillTo(30);
    if (auto* packets = Parser().audioPackets.get()) {
      packets->SetFinished();
    } else if (auto* packets = Parser().videoPackets.get()) {
      packets->SetFinished();
    }
  }
  // Reopens the picture queue (as after a refill) with these pictures.
  void SetPictures(std::initializer_list<int64_t> pictures, bool finished = false) {
    Video().output.queue.Flush();
    for (int64_t t : pictures) Video().Push(t);
    if (finished) Video().output.queue.SetFinished();
  }
  // Constructed, metadata ready, buffered and in PLAYING.
  void StartPlaying(bool withSink, bool video = true, bool audio = true) {
    Make(withSink);
    ReadyMetadata(video, audio);
    FillForStart();
    C().Update();
    ASSERT_EQ(C().GetState(), PLAYING);
    // Keep the picture queue open, so the end and low tests see a stream that
    // is still being decoded.
    if (m_factory.video != nullptr) SetPictures({0, 40 * kMs, 80 * kMs});
  }
  // PLAYING -> BUFFERING through an empty picture queue.
  void RunLow() {
    SetPictures({});
    C().Update();
    ASSERT_EQ(C().GetState(), BUFFERING);
  }

  // What this test added to a statistics entry.
  vesk_host::StatisticsTotals Stat(const char* name) {
    auto now = vesk_host::Statistics()[name];
    auto before = m_statsBefore[name];
    return {now.count - before.count, now.sum - before.sum};
  }
  std::vector<vesk_host::ZoneRecord> NewZones() { return test::ZonesOpenedSince(m_zonesBefore); }

  std::map<std::string, vesk_host::StatisticsTotals> m_statsBefore;
  std::vector<vesk_host::ZoneRecord> m_zonesBefore;
  test::CallLog m_log;
  test::FakeFactory m_factory{&m_log};
  test::FakeSink m_sink{&m_log};
  int m_streamStandIn = 0;
  VideoController* m_controller = nullptr;
};

}  // namespace controller_test

// An idle player's threads block: while a player is paused, stalled on a
// download or DONE, the threads of the pipeline and of the host's devices
// wake (voluntary context switches, /proc/self/task/*/status) far fewer
// times than any polling would make them. A thread polling every
// millisecond wakes about 500 times in the half second measured; the bound
// leaves a wide margin for wake-ups that load or a sanitizer may cause.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>

#include "AlsaTestSupport.h"
#include "PlaybackHarness.h"
#include "PlaybackTest.h"
#include "ThreadNames.h"

namespace {

using test::PlaybackHarness;
using test::SinkKind;
using vesk_host::WaveOutBackend;

constexpr long kMostWakeups = 50;  // over kMeasured, all threads together
constexpr auto kMeasured = std::chrono::milliseconds(500);

// Voluntary context switches of each thread alive now, by thread id.
std::map<pid_t, long> Switches() {
  std::map<pid_t, long> switches;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) != 0) continue;
      switches[static_cast<pid_t>(std::stol(task.path().filename().string()))] =
          std::stol(line.substr(line.find(':') + 1));
    }
  }
  return switches;
}

enum class Idle { Paused, Stalled, Done };

struct IdleCase {
  const char* name;
  const char* file;
  SinkKind sink;
  Idle idle;
  bool alsa = false;  // the ALSA backend: the devices' mixers run too
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class IdleWakeupsTest : public test::PlaybackTest, public ::testing::WithParamInterface<IdleCase> {
 protected:
  // Brings the player into the case's idle state.
  void MakeIdle(const IdleCase& c) {
    if (c.idle == Idle::Stalled) {
      std::vector<int64_t> pictures;
      std::vector<size_t> passStarts;
      m_file = test::RepeatedWebm(c.file, 4, &pictures, &passStarts);
      ASSERT_EQ(passStarts.size(), 4u);
      m_player.OpenDownload(pictures, c.sink);
      m_player.Download().Feed(m_file.data(), passStarts[2]);  // and nothing more
      ASSERT_TRUE(m_player.StepUntil(BUFFERING));
      ASSERT_TRUE(m_player.Download().IsStarved());
      return;
    }
    m_player.OpenFile(c.file, c.sink);
    ASSERT_FALSE(HasFatalFailure());
    if (c.idle == Idle::Done) {
      ASSERT_TRUE(m_player.StepUntil(DONE));
      return;
    }
    ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
    for (int i = 0; i < 10; ++i) m_player.Step();
    m_player.C().Pause();  // no Step after it: the harness checks a running clock
  }

  test::Bytes m_file;
};

// Threads that existed before the player (the test's, a sanitizer's) are
// left out: only those the player and the host's devices started count.
TEST_P(IdleWakeupsTest, ThreadsOfAnIdlePlayerStayBlocked) {
  const IdleCase& c = GetParam();
  test::AlsaFileDevice device;
  if (c.alsa) {
    ASSERT_TRUE(vesk_host::ChooseWaveOutBackend(WaveOutBackend::kAlsa, device.DeviceSpec()).ok);
  }
  std::map<pid_t, long> before = Switches();
  MakeIdle(c);
  ASSERT_FALSE(HasFatalFailure());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last hand-overs settle
  std::map<pid_t, long> start = Switches();
  std::this_thread::sleep_for(kMeasured);
  std::map<pid_t, long> end = Switches();
  long wakeups = 0;
  std::ostringstream detail;
  for (const auto& [tid, count] : end) {
    if (before.count(tid) != 0) continue;
    long woke = count - (start.count(tid) != 0 ? start[tid] : 0);
    wakeups += woke;
    if (woke > 0) detail << test::ThreadName(tid) << " " << woke << "; ";
  }
  EXPECT_LT(wakeups, kMostWakeups) << detail.str();
}

INSTANTIATE_TEST_SUITE_P(
    Players, IdleWakeupsTest,
    ::testing::Values(
        IdleCase{"PausedWithoutSink", "vp8_vorbis.webm", SinkKind::None, Idle::Paused},
        IdleCase{"PausedOnWaveOut", "vp8_vorbis.webm", SinkKind::WaveOut, Idle::Paused},
        IdleCase{"PausedOnHostSink", "vp9_vorbis_48k.webm", SinkKind::Audio2, Idle::Paused},
        IdleCase{"PausedOnWaveOutUnderAlsa", "vp8_vorbis.webm", SinkKind::WaveOut, Idle::Paused,
                 true},
        IdleCase{"PausedOnHostSinkUnderAlsa", "vp9_vorbis_48k.webm", SinkKind::Audio2, Idle::Paused,
                 true},
        IdleCase{"StalledDownload", "video_only.webm", SinkKind::None, Idle::Stalled},
        IdleCase{"DoneWithoutSink", "vp8_vorbis.webm", SinkKind::None, Idle::Done},
        IdleCase{"DoneOnWaveOut", "vp8_vorbis.webm", SinkKind::WaveOut, Idle::Done},
        IdleCase{"DoneOnHostSink", "vp9_vorbis_48k.webm", SinkKind::Audio2, Idle::Done},
        IdleCase{"DoneOnHostSinkUnderAlsa", "vp9_vorbis_48k.webm", SinkKind::Audio2, Idle::Done,
                 true},
        IdleCase{"DoneWithAlpha", "vp8_alpha.webm", SinkKind::None, Idle::Done}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

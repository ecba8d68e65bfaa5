// Thread names while a player plays: each worker of the pipeline and of the
// host's devices shows its role in /proc/<pid>/task/*/comm, as top -H, gdb
// and profilers read it, and no thread of ours is left with the process's
// name.
#include "ThreadNames.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "AlsaTestSupport.h"
#include "PlaybackHarness.h"
#include "PlaybackTest.h"

namespace {

using test::PlaybackHarness;
using test::SinkKind;
using vesk_host::WaveOutBackend;

struct NamesCase {
  const char* name;
  const char* file;
  SinkKind sink;
  bool alsa;  // the ALSA backend, so the host channels run their mixer
  std::vector<std::string> expected;
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class ThreadNamesTest : public test::PlaybackTest,
                        public ::testing::WithParamInterface<NamesCase> {};

// Threads named as the process, i.e. never named themselves.
long Unnamed() {
  auto names = test::ThreadNames();
  return std::count(names.begin(), names.end(), test::ThreadName(getpid()));
}

bool AllPresent(const std::vector<std::string>& expected) {
  auto names = test::ThreadNames();
  return std::all_of(expected.begin(), expected.end(), [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  });
}

TEST_P(ThreadNamesTest, EveryWorkerShowsItsRoleWhilePlaying) {
  const NamesCase& c = GetParam();
  test::AlsaFileDevice device;
  if (c.alsa) {
    ASSERT_TRUE(vesk_host::ChooseWaveOutBackend(WaveOutBackend::kAlsa, device.DeviceSpec()).ok);
  }
  // ThreadSanitizer starts a thread of its own with the process's first one.
  std::thread([] {}).join();
  long unnamedBefore = Unnamed();
  m_player.OpenFile(c.file, c.sink);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m_player.StepUntil(PLAYING, 600));
  for (int i = 0; i < 5; ++i) m_player.Step();
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_TRUE(test::Eventually([&] { return AllPresent(c.expected); }))
      << ::testing::PrintToString(test::ThreadNames());
  EXPECT_EQ(Unnamed(), unnamedBefore) << ::testing::PrintToString(test::ThreadNames());
}

INSTANTIATE_TEST_SUITE_P(
    Players, ThreadNamesTest,
    ::testing::Values(NamesCase{"WaveOut",
                                "vp8_vorbis.webm",
                                SinkKind::WaveOut,
                                false,
                                {"WebM reader", "VPX decode", "VPX convert", "Vorbis decode",
                                 "WaveOut feed", "WaveOut device"}},
                      NamesCase{"Audio2UnderAlsa",
                                "vp9_vorbis_48k.webm",
                                SinkKind::Audio2,
                                true,
                                {"WebM reader", "VPX decode", "VPX convert", "Vorbis decode",
                                 "Audio2 feed", "Host audio"}},
                      NamesCase{"OpusOnWaveOut",
                                "vp9_opus_default.webm",
                                SinkKind::WaveOut,
                                false,
                                {"WebM reader", "VPX decode", "VPX convert", "Opus decode",
                                 "WaveOut feed", "WaveOut device"}},
                      NamesCase{"Alpha",
                                "vp8_alpha.webm",
                                SinkKind::None,
                                false,
                                {"WebM reader", "VPX decode", "VPX convert", "VPX alpha"}},
                      NamesCase{"Av1OpusOnWaveOut",
                                "av1_opus.webm",
                                SinkKind::WaveOut,
                                false,
                                {"WebM reader", "AV1 decode", "AV1 convert", "Opus decode",
                                 "WaveOut feed", "WaveOut device"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ALSA devices made by the tests themselves: a `file` plugin over the `null`
// plugin, defined in a configuration text, so no sound card or system sound
// setup is needed. Neither plugin keeps time: they take any amount at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "audio/AlsaOutput.h"

namespace test {

// A temporary file that a test's ALSA device writes to.
class AlsaFileDevice {
 public:
  // `format` is the file plugin's: "raw" (the PCM only) or "wav".
  explicit AlsaFileDevice(const char* format = "raw") {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    m_path = ::testing::TempDir() + "alsa_" + name + "." + format;
    std::remove(m_path.c_str());
    m_deviceSpec.name = "vp_test_out";
    m_deviceSpec.config = "pcm.vp_test_out { type file slave.pcm { type null } file \"" + m_path +
                          "\" format " + format + " }";
  }
  ~AlsaFileDevice() { std::remove(m_path.c_str()); }

  const AlsaDeviceSpec& DeviceSpec() const { return m_deviceSpec; }
  // The file's bytes (complete once the output is closed).
  std::vector<uint8_t> Contents() const {
    std::ifstream in(m_path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string m_path;
  AlsaDeviceSpec m_deviceSpec;
};

// `frames` frames of 16-bit PCM whose samples count up from `first`, so any
// lost, repeated or reordered sample shows.
inline std::vector<uint8_t> CountingPcm(size_t frames, uint32_t channels, uint16_t first = 0) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < frames * channels; ++i) {
    uint16_t value = static_cast<uint16_t>(first + i);
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  return bytes;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + to);
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace test

// Access to the committed media fixtures of tests/media.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace test {

inline std::string MediaPath(const std::string& name) {
  return std::string(VP_TEST_MEDIA_DIR) + "/" + name;
}

// A file that cannot be opened yields an empty vector, not an error, so a wrong name shows up only
// in what the caller checks.
inline std::vector<uint8_t> ReadMedia(const std::string& name) {
  std::ifstream in(MediaPath(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One line of a "<name>.packets" listing made with ffprobe.
struct ExpectedPacket {
  int32_t track;
  int64_t timestampMs;
  uint32_t size;
  bool alpha;
};

inline std::vector<ExpectedPacket> ReadExpectedPackets(const std::string& name) {
  std::ifstream in(MediaPath(name + ".packets"));
  std::vector<ExpectedPacket> packets;
  std::string line;
  while (std::getline(in, line)) {
    ExpectedPacket p{};
    // sscanf has no conversion for bool, so the flag is read through an int.
    int alpha = 0;
    // Only a line with all four fields is kept: "1,40,512,1" gives track 1, 40 ms, size 512 with
    // alpha, while a blank or three-field line is skipped silently.
    if (std::sscanf(line.c_str(), "%d,%ld,%u,%d", &p.track, &p.timestampMs, &p.size, &alpha) == 4) {
      p.alpha = alpha != 0;
      packets.push_back(p);
    }
  }
  return packets;
}

}  // namespace test

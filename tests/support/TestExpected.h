// Reference data of the decoder tests (tests/media/expected/, made from
// ffmpeg's decodes by tests/media/make_decoder_expected.sh).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestWebmReader.h"

namespace test {

inline uint32_t Crc32(const uint8_t* data, size_t size) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

struct ExpectedPicture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> crcs;  // Y, U, V [, A]
};

inline std::vector<ExpectedPicture> ReadExpectedPlanes(const std::string& fixture) {
  std::vector<ExpectedPicture> pictures;
  std::ifstream in(MediaPath("expected/" + fixture + ".planes.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int index;
    ExpectedPicture p;
    fields >> index >> p.width >> p.height;
    std::string crc;
    while (fields >> crc) p.crcs.push_back(static_cast<uint32_t>(std::stoul(crc, nullptr, 16)));
    pictures.push_back(p);
  }
  return pictures;
}

// One picture of a fixture as the player shows it (expected/*.bgra.txt, made
// by tests/media/make_player_expected.sh with tests/media/bgra_reference.py).
struct ExpectedBgra {
  int64_t ptsMs = 0;
  uint32_t width = 0, height = 0;
  uint32_t crc = 0;  // of the BGRA bytes, rows packed
  double mean[4]{};  // R, G, B, A in 0..1
};

inline std::vector<ExpectedBgra> ReadExpectedBgra(const std::string& fixture) {
  std::vector<ExpectedBgra> pictures;
  std::ifstream in(MediaPath("expected/" + fixture + ".bgra.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int index;
    std::string crc;
    ExpectedBgra p;
    fields >> index >> p.ptsMs >> p.width >> p.height >> crc;
    for (double& m : p.mean) fields >> m;
    p.crc = static_cast<uint32_t>(std::stoul(crc, nullptr, 16));
    pictures.push_back(p);
  }
  return pictures;
}

struct ExpectedPcm {
  uint32_t channels = 0;
  uint64_t frames = 0;           // sample frames in the whole decode
  uint32_t step = 1;             // every step-th sample frame is kept
  std::vector<int16_t> samples;  // interleaved
};

inline ExpectedPcm ReadExpectedPcm(const std::string& fixture) {
  ExpectedPcm pcm;
  std::ifstream in(MediaPath("expected/" + fixture + ".pcm.txt"));
  in >> pcm.channels >> pcm.frames >> pcm.step;
  int value;
  while (in >> value) pcm.samples.push_back(static_cast<int16_t>(value));
  return pcm;
}

}  // namespace test

// Test-only WebM reader: collects the blocks of a fixture's first video track
// and first audio track, with the Vorbis headers, so that decoder tests can
// feed real packets without the module's parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Metadata.h"
#include "TestPacket.h"

namespace test {

struct WebmContents {
  bool ok = false;
  VideoMetadata video;
  AudioMetadata audio;  // setupData: the three Vorbis headers
  std::vector<PacketData> videoPackets;
  std::vector<PacketData> audioPackets;
};

// Reads tests/media/<name> whole.
WebmContents ReadWebm(const std::string& name);

std::string MediaPath(const std::string& name);

}  // namespace test

// Test-only WebM reader: collects the blocks of a fixture's first video track
// and first audio track (Vorbis or Opus), with the Vorbis headers or the
// OpusHead, so that decoder tests can feed real packets without the module's
// parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/Metadata.h"
#ifdef VP_TEST_MEDIA_DIR
#include "MediaFixtures.h"
#endif
#include "TestPacket.h"

namespace test {

struct WebmContents {
  bool ok = false;
  VideoMetadata video;
  AudioMetadata audio;       // setupData: the three Vorbis headers, or the OpusHead
  uint64_t seekPreRoll = 0;  // ns
  std::vector<PacketData> videoPackets;
  std::vector<PacketData> audioPackets;
};

// Reads the file at `path` whole.
WebmContents ReadWebmFile(const std::string& path);

#ifdef VP_TEST_MEDIA_DIR
inline WebmContents ReadWebm(const std::string& name) { return ReadWebmFile(MediaPath(name)); }
#endif

}  // namespace test

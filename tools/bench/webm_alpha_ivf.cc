// Writes the alpha data (BlockAdditional 1) of a WebM file's video track as
// an IVF file, so that vpxdec can decode the alpha stream on its own: vpxdec
// reads only the colour blocks of a WebM file. The alpha is taken to be coded
// in the track's codec (as ffmpeg's encoders code it).
//   webm_alpha_ivf IN.webm OUT.ivf
#include <cstdint>
#include <cstdio>
#include <vector>

#include "TestWebmReader.h"

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.webm OUT.ivf\n", argv[0]);
    return 2;
  }
  test::WebmContents media = test::ReadWebmFile(argv[1]);
  if (!media.ok) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::vector<const test::PacketData*> frames;
  for (const test::PacketData& packet : media.videoPackets) {
    if (packet.hasAlpha && !packet.alpha.empty()) frames.push_back(&packet);
  }
  if (frames.empty()) {
    std::fprintf(stderr, "%s: %s has no alpha data\n", argv[0], argv[1]);
    return 1;
  }
  std::vector<uint8_t> out;
  out.insert(out.end(), {'D', 'K', 'I', 'F'});
  Put16(out, 0);   // version
  Put16(out, 32);  // header size
  const char* fourcc = media.video.codec == VideoCodec::VP9 ? "VP90" : "VP80";
  out.insert(out.end(), fourcc, fourcc + 4);
  Put16(out, media.video.width);
  Put16(out, media.video.height);
  Put32(out, 1000);  // time base 1/1000: timestamps in ms
  Put32(out, 1);
  Put32(out, static_cast<uint32_t>(frames.size()));
  Put32(out, 0);
  for (const test::PacketData* frame : frames) {
    Put32(out, static_cast<uint32_t>(frame->alpha.size()));
    Put64(out, static_cast<uint64_t>(frame->timestamp / 1000000));
    out.insert(out.end(), frame->alpha.begin(), frame->alpha.end());
  }
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() ||
      std::fclose(file) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}

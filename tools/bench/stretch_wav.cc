// Stretches a 16-bit PCM WAV file through TimeStretcher, as a sink would
// feed it (blocks of 1024 frames in, received after each), and writes the
// result as a WAV file: the module's side of the stretch benchmark, beside
// the library's own soundstretch on the same file (tools/bench/stretch_cost.py).
//
//   stretch_wav IN.wav OUT.wav RATE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/TimeStretcher.h"

namespace {

struct Format {
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t dataBytes = 0;
};

uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads the chunks of a plain PCM WAV file up to its "data" chunk, leaving
// the file there.
bool ReadHeader(FILE* file, Format* format) {
  unsigned char riff[12];
  if (std::fread(riff, 1, 12, file) != 12 || std::memcmp(riff, "RIFF", 4) != 0) return false;
  unsigned char chunk[8];
  while (std::fread(chunk, 1, 8, file) == 8) {
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      format->dataBytes = size;
      return format->channels > 0;
    }
    unsigned char body[64];
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && size <= sizeof body) {
      if (std::fread(body, 1, size, file) != size || Le16(body + 14) != 16) return false;
      format->channels = Le16(body + 2);
      format->sampleRate = Le32(body + 4);
      if (size & 1) std::fseek(file, 1, SEEK_CUR);
    } else if (std::fseek(file, size + (size & 1), SEEK_CUR) != 0) {
      return false;
    }
  }
  return false;
}

void Put32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* at, uint32_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

bool WriteHeader(FILE* file, const Format& format) {
  unsigned char header[44];
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, 36 + format.dataBytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);
  Put16(header + 20, 1);
  Put16(header + 22, format.channels);
  Put32(header + 24, format.sampleRate);
  Put32(header + 28, format.sampleRate * format.channels * 2);
  Put16(header + 32, format.channels * 2);
  Put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, format.dataBytes);
  return std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, 44, file) == 44;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: stretch_wav IN.wav OUT.wav RATE\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  Format format;
  if (in == nullptr || !ReadHeader(in, &format)) {
    std::fprintf(stderr, "stretch_wav: cannot read %s as 16-bit PCM WAV\n", argv[1]);
    return 1;
  }
  TimeStretcher stretcher;
  if (stretcher.Open(format.channels, static_cast<int32_t>(format.sampleRate)) !=
          TimeStretcher::Result::kOk ||
      stretcher.SetRate(std::atof(argv[3])) != TimeStretcher::Result::kOk) {
    std::fprintf(stderr, "stretch_wav: %u channels at %s not taken\n", format.channels, argv[3]);
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  Format written{format.channels, format.sampleRate, 0};
  if (out == nullptr || !WriteHeader(out, written)) return 1;
  constexpr uint32_t kBlock = 1024;  // frames, as a decoder hands them on
  std::vector<int16_t> block(size_t{kBlock} * format.channels);
  std::vector<int16_t> received(size_t{kBlock} * format.channels);
  bool ok = true;
  auto drain = [&]() {
    for (uint32_t got; (got = stretcher.Receive(received.data(), kBlock)) > 0;) {
      ok = ok && std::fwrite(received.data(), 2 * format.channels, got, out) == got;
      written.dataBytes += got * 2 * format.channels;
    }
  };
  for (size_t left = format.dataBytes / (2 * format.channels); left > 0 && ok;) {
    const auto count = static_cast<uint32_t>(left < kBlock ? left : kBlock);
    ok = std::fread(block.data(), 2 * format.channels, count, in) == count &&
         stretcher.Put(block.data(), count) == TimeStretcher::Result::kOk;
    drain();
    left -= count;
  }
  ok = ok && stretcher.Flush() == TimeStretcher::Result::kOk;
  drain();
  std::fclose(in);
  ok = ok && WriteHeader(out, written);
  return std::fclose(out) == 0 && ok ? 0 : 1;
}

// Runs every saved input of the given folders through a fuzz harness, so the
// inputs that once failed stay fixed.
//   fuzz_regressions webm|controller <folder>...
// "controller" plays each input without a sink and with the wave-output sink.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ControllerFuzzHarness.h"
#include "WebmFuzzHarness.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s webm|controller <folder>...\n", argv[0]);
    return 2;
  }
  bool controller = std::strcmp(argv[1], "controller") == 0;
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    if (!std::filesystem::is_directory(argv[i])) continue;  // none saved yet
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      if (controller) {
        fuzz::RunControllerInput(bytes.data(), bytes.size(), fuzz::SinkMode::None);
        fuzz::RunControllerInput(bytes.data(), bytes.size(), fuzz::SinkMode::WaveOut);
      } else {
        fuzz::RunWebmInput(bytes.data(), bytes.size());
      }
      ++count;
    }
  }
  std::printf("%d inputs ran\n", count);
  return count > 0 ? 0 : 1;
}

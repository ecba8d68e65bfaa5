// libFuzzer entry point: every input goes through the WebM parser.
#include <cstddef>
#include <cstdint>

#include "WebmFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunWebmInput(data, size);
  return 0;
}

// libFuzzer entry point: every input plays through a VideoController without
// an audio sink.
#include <cstddef>
#include <cstdint>

#include "ControllerFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunControllerInput(data, size, fuzz::SinkMode::None);
  return 0;
}

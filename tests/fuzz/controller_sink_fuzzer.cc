// libFuzzer entry point: every input plays through a VideoController with a
// wave-output sink on the virtual device.
#include <cstddef>
#include <cstdint>

#include "ControllerFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunControllerInput(data, size, fuzz::SinkMode::WaveOut);
  return 0;
}

// Feeds one input through a memory stream into a WebMParser and drains its
// packet queues, touching every byte of every packet. Bits of the last input
// byte pick a seek after the first packet (1), loop mode (2), or the demuxer
// alone without the reader thread (4), which runs many times faster. Shared by the
// libFuzzer target and the regression test of saved inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void RunWebmInput(const uint8_t* data, size_t size);

}  // namespace fuzz

// Feeds one input through a memory stream into a VideoController over the
// real parser and decoders (the default media factory), optionally with a
// wave-output sink on the virtual device, and steps it on the manual engine
// clock until DONE or a bounded number of frames. Every shown picture's pixels
// are read. Shared by the libFuzzer targets and the regression test.
//
// The input's tail drives the run; it is still part of the stream, so whole
// files work as inputs:
//   last byte      bit 0: loop mode, bit 1: audio track 1 instead of 0
//   bytes before   up to four (delay, action) pairs from the end backwards:
//                  after `delay % 64` frames, action >> 6 picks nothing (0),
//                  pause/resume (1), a seek to (action & 63) * 250 ms (2), or
//                  a seek to (action & 63) * 250 ms - 4 s (3, may be negative)
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

enum class SinkMode { None, WaveOut };

void RunControllerInput(const uint8_t* data, size_t size, SinkMode sink);

}  // namespace fuzz

// The two functions of the host audio engine that the host-engine sink calls.
// Scripts obtain their addresses from the host audio engine and pass them to
// the sink, which does not link against the host audio engine.
//
// A channel plays interleaved float stereo at 48 000 frames per second.
#pragma once

#include <cstdint>

// (null, 0, channel): returns the room left on the channel, in floats (read
// as unsigned). (samples, count, channel): queues `count` interleaved stereo
// floats. (null, -1, channel): drops what the channel holds and has not yet
// played.
typedef int32_t (*Audio2AudioFunction)(const float* samples, int32_t count, int32_t channel);

// The channel's play position in floats played (two per stereo frame),
// wrapping at 2^32.
typedef uint32_t (*Audio2PositionFunction)(int32_t channel);

// The stand-in host audio engine's channels: the two functions whose
// addresses scripts hand to the host-engine sink (types in
// platform/Audio2Functions.h), and read-outs and controls for tests, tools
// and the host's script modules.
//
// A channel exists from its first use; every channel index is valid. Channels
// play on the engine clock, so a paused or manual clock stops them.
//
// Under the ALSA backend (chosen with ChooseWaveOutBackend) the channels also
// play through one ALSA output of 2 x 48000 Hz 16-bit PCM: it opens when
// samples are next queued on any channel, and takes the sum of what the
// channels played (clamped), one update of the channels later (at most 10 ms
// while anything plays, from a thread of its own that sleeps while nothing
// does; one step under the manual clock),
// paced by the engine clock like the wave-output device's ALSA output. The
// channels' timing, positions and records stay their own either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AlsaOutput.h"
#include "Audio2Functions.h"
#include "vesk.h"

namespace vesk_host {

// (null, 0, channel): the room left in floats. (samples, count > 0, channel):
// queues the floats and returns the count. (null, -1, channel): drops what is
// queued and not yet played, returns 0. Anything else is ignored (returns 0).
VESK_API int32_t Audio2QueueSamples(const float* samples, int32_t count, int32_t channel);
// Floats played on the channel, wrapping at 2^32.
VESK_API uint32_t Audio2StreamPosition(int32_t channel);

// The floats the channel has played since it was created or reset (the
// first 16 Mi of them).
VESK_API std::vector<float> AudioChannelPlayed(int32_t channel);
VESK_API size_t AudioChannelQueued(int32_t channel);
// How many reset requests (count -1) the channel received.
VESK_API uint32_t AudioChannelResetRequests(int32_t channel);
// Caps the room the channel reports (UINT32_MAX: no cap, the default).
VESK_API void SetAudioChannelRoom(int32_t channel, uint32_t floats);
// Sets the position counter, e.g. just below its wrap.
VESK_API void SetAudioChannelPosition(int32_t channel, uint32_t position);
// Makes the channel new again: nothing queued or played, position 0, no cap.
VESK_API void ResetAudioChannel(int32_t channel);

// The ALSA device the channels play through from now on (opened when samples
// are next queued), or none. An output already open is closed first, after
// playing out what it was given. ChooseWaveOutBackend calls this.
VESK_API void SetHostAudioAlsa(const std::optional<AlsaDeviceSpec>& device);
// True while the channels' ALSA output is open.
VESK_API bool HostAudioAlsaOpen();
// Why the channels' ALSA output did not open (empty: it did, or was not tried).
VESK_API std::string HostAudioAlsaError();
// Frames the channels' ALSA output has handed on since it opened; empty when
// it is not open.
VESK_API std::optional<uint64_t> HostAudioAlsaPositionFrames();

}  // namespace vesk_host

// CodecHeaderFormat: the channel count and sample rate an audio track's own
// codec header states, read from the track's codec private data without a
// decoder. The decoders play the header's format (the container's elements
// are only a hint), so what scripts are told of a track comes from here too.
#pragma once

#include <cstddef>
#include <cstdint>

struct CodecHeaderFormat {
  uint32_t channels = 0;
  int32_t sampleRate = 0;  // the rate the decoder puts out
};

// From a Vorbis identification header or an OpusHead (Opus always decodes
// at 48 kHz). False when `header` is neither, too short, or states no
// channels or no rate; `format` is then left as it was.
bool ReadVorbisHeaderFormat(const uint8_t* header, size_t size, CodecHeaderFormat* format);
bool ReadOpusHeaderFormat(const uint8_t* header, size_t size, CodecHeaderFormat* format);

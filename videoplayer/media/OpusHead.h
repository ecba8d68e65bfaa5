// OpusHead: the identification header of an Opus stream (in WebM the track's
// codec private data): channel count, pre-skip, output gain and the channel
// mapping onto the streams of the packets. The module's one reader of it: the
// demuxer states a track's format from its fixed part (ParseFixedPart), the
// Opus decoder decodes by the whole header (Parse).
//
// Parse accepts only channel mapping families 0 (mono or stereo, one stream)
// and 1 (up to eight channels in Vorbis order, several streams). A plain
// value type.
#pragma once

#include <cstddef>
#include <cstdint>

struct OpusHead {
  static constexpr uint32_t kMinSize = 19;  // without a mapping table
  static constexpr uint32_t kMaxFamilyOneChannels = 8;

  uint32_t version = 0;  // major version in the high four bits
  uint32_t channels = 0;
  uint32_t preSkip = 0;         // samples at 48 kHz to drop at the start
  int32_t outputGain = 0;       // Q7.8 dB, applied by the decoder
  uint32_t family = 0;          // channel mapping family
  uint32_t streams = 0;         // coded streams in a packet
  uint32_t coupledStreams = 0;  // of which stereo
  uint8_t mapping[255] = {};    // per channel: its decoded stream channel (255: silent)

  // The fixed part alone (version, channels, pre-skip, gain, family; no
  // mapping): false (leaving `head` unspecified) unless `data` starts with
  // the magic, holds the fixed part and states at least one channel, of any
  // version and family.
  static bool ParseFixedPart(const uint8_t* data, size_t size, OpusHead* head);
  // False (leaving `head` unspecified) unless `data` is an OpusHead of
  // version 0.x with a family this decoder handles and a consistent mapping.
  static bool Parse(const uint8_t* data, uint32_t size, OpusHead* head);
};

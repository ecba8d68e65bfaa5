// PictureTag: what the decode thread needs to know of a picture to decide
// whether it goes on: its packet's timestamp and preroll flag, and whether it
// is a key frame. A codec that holds pictures back (dav1d's frame threading)
// carries the packet's part through the decoder, so that a picture that comes
// out of a later packet still takes its own packet's values.
#pragma once

#include <cstdint>

struct PictureTag {
  int64_t timestamp = 0;  // ns
  bool preroll = false;   // decoded only to reach a seek target: not shown
  bool keyFrame = false;  // meaningful for a picture, not for a packet
};

// Vp9FrameHeader: the uncompressed header at the start of a VP9 frame, read
// far enough to know the frame's type, size, colour format and tile layout
// without a decoder. VpxPictureDecoder reads key frames with it to choose
// how libvpx spreads a stream over its threads (tile columns or rows).
//
// Only frames that carry their own size are read through to the tile info:
// key frames and intra-only frames. An inter frame may take its size from a
// reference, which a reader without the decoder's state cannot know, so it
// is reported as Inter with its leading flags only. Anything truncated or
// against the bitstream's rules reads as Unknown, never as a guess.
// A plain value; copyable.
#pragma once

#include <cstddef>
#include <cstdint>

class Vp9FrameHeader {
 public:
  enum class Kind {
    Unknown,       // truncated or malformed: nothing below holds
    ShowExisting,  // shows a decoded frame again: profile only
    Inter,         // profile and the flags up to error_resilient_mode
    Intra,         // key or intra-only: every field below
  };

  // Reads the header at the start of `data` (the first frame of a superframe).
  static Vp9FrameHeader Read(const uint8_t* data, size_t size);

  Kind kind = Kind::Unknown;
  uint32_t profile = 0;
  bool keyFrame = false;
  bool intraOnly = false;
  bool showFrame = false;
  bool errorResilient = false;
  uint32_t bitDepth = 0;
  uint32_t colorSpace = 0;
  bool fullRange = false;
  uint32_t subsamplingX = 0;
  uint32_t subsamplingY = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t renderWidth = 0;
  uint32_t renderHeight = 0;
  uint32_t tileColumnsLog2 = 0;
  uint32_t tileRowsLog2 = 0;
  // The sizes in bytes of this header (to its last whole byte) and of the
  // compressed header that follows it; the tiles come after both.
  uint32_t uncompressedHeaderSize = 0;
  uint32_t compressedHeaderSize = 0;

  uint32_t TileColumns() const { return 1u << tileColumnsLog2; }
  // The least and most tile columns (log2) a frame of this width may have:
  // tiles are at most 64 and at least 4 superblocks of 64 pixels wide.
  static uint32_t MinTileColumnsLog2(uint32_t width);
  static uint32_t MaxTileColumnsLog2(uint32_t width);
};

// IEncodedFrame: one compressed packet (block) of the container, with its
// data chunks (laced frames) and optional alpha side data, or a flush marker.
// Whoever holds the pointer owns the frame and destroys it through the virtual
// destructor.
//
// The `// slot N` numbers are the vtable order the engine relies on: append
// new operations, never reorder. See docs/engine-objects.md.
#pragma once

#include <cstdint>

class IEncodedFrame {
 public:
  virtual ~IEncodedFrame() = default;         // slot 0
  virtual int32_t GetChunkCount() const = 0;  // slot 1, 0 for a marker
  virtual int64_t GetTimestamp() const = 0;   // slot 2, ns
  virtual bool IsFlushMarker() const = 0;     // slot 3
  // The index-th chunk. With a packet: outputs cleared first, false when the
  // index does not exist. On a flush marker: false, outputs untouched.
  virtual bool GetChunk(int32_t index, const uint8_t** data, uint32_t* size) const = 0;  // slot 4
  // Block addition 1 (the alpha plane). With a packet: false with null and 0
  // when absent. On a flush marker: false, outputs untouched.
  virtual bool GetAlphaData(const uint8_t** data, uint32_t* size) const = 0;  // slot 5
  // Read after a seek and before its target.
  virtual bool IsPreroll() const = 0;  // slot 6
  // On a flush marker: the number of the seek it starts (the parser's
  // GetSeekCount() once that seek was asked for). 0 for packets, and for
  // markers of parsers that do not number their seeks.
  virtual uint32_t GetSeekNumber() const { return 0; }  // slot 7
  // The duration in ns of decoded audio to drop from the end of this packet
  // (the block's DiscardPadding); 0 when none, and on a flush marker.
  virtual int64_t GetDiscardPadding() const { return 0; }  // slot 8
  // Loop mode: the first packet of its track in a pass after the first, where
  // the stream starts again from its beginning (a decoder decodes on as at
  // the start). False otherwise, and on a flush marker.
  virtual bool StartsLoopPass() const { return false; }  // slot 9
};

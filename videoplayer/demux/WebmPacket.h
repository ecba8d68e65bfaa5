// WebmPacket: one block of a WebM file as the demuxer delivers it: its track
// (the zero-based index of the track in file order), its timestamp in ns, its
// data chunks (one per laced frame), its block addition 1 (the alpha plane of
// a picture, the settings and comments of a Matroska WebVTT cue) and its
// BlockDuration.
//
// One tracked block holds the header, the chunk table and the chunk bytes, so
// the frame bytes are read from the stream straight into their final place;
// the block addition, parsed by libwebm, is copied into a second block. Made
// only by WebmDemuxer; whoever holds it owns it and deletes it.
#pragma once

#include <cstdint>

#include "ZEMMemory.h"

class WebmPacket : public ZemTrackedObject {
 public:
  // Null when the sizes are out of range or the allocation fails.
  static ZemTrackedPtr<WebmPacket> Create(int32_t track, int64_t timestamp, uint64_t position,
                                          uint32_t chunkSlots, uint64_t byteCapacity);
  ~WebmPacket();
  WebmPacket(const WebmPacket&) = delete;
  WebmPacket& operator=(const WebmPacket&) = delete;

  int32_t Track() const { return m_track; }
  int64_t Timestamp() const { return m_timestamp; }
  // Stream position of the block element: identifies the block in the file.
  uint64_t Position() const { return m_position; }
  bool IsKeyframe() const { return m_keyframe; }
  uint32_t ChunkCount() const { return m_chunkCount; }
  bool GetChunk(uint32_t index, const uint8_t** data, uint32_t* size) const;
  // DiscardPadding of the block group in ns (0 when absent): the duration
  // of decoded audio to drop from the end of this block.
  int64_t DiscardPadding() const { return m_discardPadding; }
  // Block addition 1; false with null and 0 when absent.
  bool GetAlphaData(const uint8_t** data, uint32_t* size) const;
  // The block group's BlockDuration in ns; -1 when absent.
  int64_t Duration() const { return m_duration; }

  // Building (the demuxer only).
  bool IsComplete() const { return m_chunkCount == m_chunkSlots; }
  // Reserves the next chunk of `size` bytes; null when it does not fit.
  uint8_t* AddChunk(uint64_t size);
  bool SetAlpha(const uint8_t* data, uint64_t size);
  void SetKeyframe(bool keyframe) { m_keyframe = keyframe; }
  void SetDiscardPadding(int64_t padding) { m_discardPadding = padding; }
  void SetDuration(int64_t duration) { m_duration = duration; }

 private:
  struct Chunk {
    uint32_t offset;
    uint32_t size;
  };

  WebmPacket(int32_t track, int64_t timestamp, uint64_t position, uint32_t chunkSlots,
             uint32_t byteCapacity);
  Chunk* Chunks() const;
  uint8_t* Bytes() const;

  int64_t m_timestamp;
  uint64_t m_position;
  int32_t m_track;
  uint32_t m_chunkSlots;
  uint32_t m_chunkCount = 0;
  uint32_t m_byteCapacity;
  uint32_t m_bytesUsed = 0;
  bool m_keyframe = false;
  int64_t m_discardPadding = 0;
  int64_t m_duration = -1;
  uint8_t* m_alpha = nullptr;  // own tracked block
  uint32_t m_alphaSize = 0;
};

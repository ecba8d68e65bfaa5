#include "demux/WebmPacket.h"

#include <cstring>
#include <new>

#include "demux/DemuxAllocationSites.h"

namespace {
// Larger blocks are refused rather than allocated on the word of a size field.
constexpr uint64_t kMaxPacketBytes = 64ull << 20;
constexpr uint32_t kMaxChunks = 256;  // a laced block holds at most 256 frames
}  // namespace

ZemTrackedPtr<WebmPacket> WebmPacket::Create(int32_t track, int64_t timestamp, uint64_t position,
                                             uint32_t chunkSlots, uint64_t byteCapacity) {
  if (chunkSlots == 0 || chunkSlots > kMaxChunks || byteCapacity > kMaxPacketBytes) return nullptr;
  // Three slots and 1000 bytes need sizeof(WebmPacket) + 24 + 1000. The limits checked above keep
  // the sum well inside 32 bits, so the casts below lose nothing.
  uint64_t total = sizeof(WebmPacket) + uint64_t{chunkSlots} * sizeof(Chunk) + byteCapacity;
  void* block = ZEMMallocWithTracking(static_cast<uint32_t>(total), demux_sites::kPacketTag,
                                      demux_sites::kPacketFile, demux_sites::kPacketSite);
  if (block == nullptr) return nullptr;
  return ZemTrackedPtr<WebmPacket>(new (block) WebmPacket(track, timestamp, position, chunkSlots,
                                                          static_cast<uint32_t>(byteCapacity)));
}

WebmPacket::WebmPacket(int32_t track, int64_t timestamp, uint64_t position, uint32_t chunkSlots,
                       uint32_t byteCapacity)
    : m_timestamp(timestamp),
      m_position(position),
      m_track(track),
      m_chunkSlots(chunkSlots),
      m_byteCapacity(byteCapacity) {}

WebmPacket::~WebmPacket() { ZEMFreeWithTracking(m_alpha); }

WebmPacket::Chunk* WebmPacket::Chunks() const {
  // The table starts right behind the object, so this holds only for a packet built by Create in
  // its larger block.
  return reinterpret_cast<Chunk*>(const_cast<WebmPacket*>(this) + 1);
}

uint8_t* WebmPacket::Bytes() const { return reinterpret_cast<uint8_t*>(Chunks() + m_chunkSlots); }

bool WebmPacket::GetChunk(uint32_t index, const uint8_t** data, uint32_t* size) const {
  *data = nullptr;
  *size = 0;
  if (index >= m_chunkCount) return false;
  const Chunk& chunk = Chunks()[index];
  *data = Bytes() + chunk.offset;
  *size = chunk.size;
  return true;
}

bool WebmPacket::GetAlphaData(const uint8_t** data, uint32_t* size) const {
  *data = m_alpha;
  *size = m_alphaSize;
  return m_alpha != nullptr;
}

uint8_t* WebmPacket::AddChunk(uint64_t size) {
  // Subtracting avoids the overflow that adding a huge size could cause, and m_bytesUsed never
  // exceeds the capacity. With 600 of 1000 bytes used, 400 fits and 401 returns null.
  if (m_chunkCount == m_chunkSlots || size > m_byteCapacity - m_bytesUsed) return nullptr;
  Chunk& chunk = Chunks()[m_chunkCount++];
  chunk.offset = m_bytesUsed;
  chunk.size = static_cast<uint32_t>(size);
  m_bytesUsed += chunk.size;
  return Bytes() + chunk.offset;
}

bool WebmPacket::SetAlpha(const uint8_t* data, uint64_t size) {
  if (size == 0 || size > kMaxPacketBytes) return false;
  auto* copy = static_cast<uint8_t*>(
      ZEMMallocWithTracking(static_cast<uint32_t>(size), demux_sites::kAlphaTag,
                            demux_sites::kPacketFile, demux_sites::kAlphaSite));
  if (copy == nullptr) return false;
  std::memcpy(copy, data, static_cast<size_t>(size));
  ZEMFreeWithTracking(m_alpha);
  m_alpha = copy;
  m_alphaSize = static_cast<uint32_t>(size);
  return true;
}

// test::Packet: an IEncodedFrame over bytes the test owns (hand-made or read
// from a fixture), or a flush marker.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "media/IEncodedFrame.h"

namespace test {

struct PacketData {
  int64_t timestamp = 0;
  std::vector<std::vector<uint8_t>> chunks;
  bool hasAlpha = false;
  std::vector<uint8_t> alpha;  // block addition 1 when hasAlpha
  int64_t discardPadding = 0;  // ns
  bool startsLoopPass = false;
};

class Packet : public IEncodedFrame {
 public:
  explicit Packet(PacketData data, bool preroll = false)
      : m_data(std::move(data)), m_preroll(preroll) {}
  static Packet* FlushMarker(int64_t timestamp, uint32_t seekNumber = 0) {
    auto* marker = new Packet(PacketData{timestamp, {}, false, {}});
    marker->m_flushMarker = true;
    marker->m_seekNumber = seekNumber;
    return marker;
  }

  int32_t GetChunkCount() const override {
    return m_flushMarker ? 0 : static_cast<int32_t>(m_data.chunks.size());
  }
  int64_t GetTimestamp() const override { return m_data.timestamp; }
  bool IsFlushMarker() const override { return m_flushMarker; }
  bool GetChunk(int32_t index, const uint8_t** data, uint32_t* size) const override {
    if (m_flushMarker) return false;
    *data = nullptr;
    *size = 0;
    if (index < 0 || index >= GetChunkCount()) return false;
    const auto& chunk = m_data.chunks[static_cast<size_t>(index)];
    *data = chunk.data();
    *size = static_cast<uint32_t>(chunk.size());
    return true;
  }
  bool GetAlphaData(const uint8_t** data, uint32_t* size) const override {
    if (m_flushMarker) return false;
    *data = m_data.hasAlpha ? m_data.alpha.data() : nullptr;
    *size = m_data.hasAlpha ? static_cast<uint32_t>(m_data.alpha.size()) : 0;
    return m_data.hasAlpha;
  }
  bool IsPreroll() const override { return m_preroll; }
  uint32_t GetSeekNumber() const override { return m_seekNumber; }
  int64_t GetDiscardPadding() const override { return m_flushMarker ? 0 : m_data.discardPadding; }
  bool StartsLoopPass() const override { return !m_flushMarker && m_data.startsLoopPass; }

 private:
  PacketData m_data;
  bool m_preroll;
  bool m_flushMarker = false;
  uint32_t m_seekNumber = 0;
};

}  // namespace test

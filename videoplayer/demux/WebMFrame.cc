#include "demux/WebMFrame.h"

#include "media/MediaTime.h"

WebMFrame::~WebMFrame() {
  if (packet != nullptr && ownsPacket) delete packet;
}

int32_t WebMFrame::GetChunkCount() const {
  return packet != nullptr ? static_cast<int32_t>(packet->ChunkCount()) : 0;
}

int64_t WebMFrame::GetTimestamp() const {
  // The parser queues no packet whose time does not fit; saturate all the same.
  return packet != nullptr ? SaturatingAdd(packet->Timestamp(), timeOffset) : timeOffset;
}

bool WebMFrame::GetChunk(int32_t index, const uint8_t** data, uint32_t* size) const {
  if (packet == nullptr) return false;
  // The cast below would turn -1 into 4294967295.
  if (index < 0) {
    *data = nullptr;
    *size = 0;
    return false;
  }
  return packet->GetChunk(static_cast<uint32_t>(index), data, size);
}

bool WebMFrame::GetAlphaData(const uint8_t** data, uint32_t* size) const {
  if (packet == nullptr) return false;
  return packet->GetAlphaData(data, size);
}

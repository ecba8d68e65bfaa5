// WebMFrame: the IEncodedFrame of WebMParser. Wraps one demuxer packet, or no
// packet for a flush marker, with the time offset of its pass, its preroll
// flag and whether it starts a loop pass.
//
// A frame owns its packet unless the parser keeps the packet for replay (loop
// mode); then the parser frees it when it is destroyed. A frame must
// therefore not outlive its parser.
#pragma once

#include <cstdint>

#include "ZEMMemory.h"
#include "demux/WebmPacket.h"
#include "media/IEncodedFrame.h"

class WebMParser;

class WebMFrame final : public IEncodedFrame, public ZemTrackedObject {
 public:
  WebMFrame(WebmPacket* packet, WebMParser* parser, int64_t timeOffset, bool preroll,
            bool ownsPacket, uint32_t seekNumber = 0, bool passStart = false)
      : packet(packet),
        parser(parser),
        timeOffset(timeOffset),
        preroll(preroll),
        ownsPacket(ownsPacket),
        seekNumber(seekNumber),
        passStart(passStart) {}
  ~WebMFrame() override;
  WebMFrame(const WebMFrame&) = delete;
  WebMFrame& operator=(const WebMFrame&) = delete;

  int32_t GetChunkCount() const override;
  int64_t GetTimestamp() const override;
  bool IsFlushMarker() const override { return packet == nullptr; }
  bool GetChunk(int32_t index, const uint8_t** data, uint32_t* size) const override;
  bool GetAlphaData(const uint8_t** data, uint32_t* size) const override;
  bool IsPreroll() const override { return preroll; }
  uint32_t GetSeekNumber() const override { return seekNumber; }
  int64_t GetDiscardPadding() const override {
    return packet != nullptr ? packet->DiscardPadding() : 0;
  }
  bool StartsLoopPass() const override { return passStart; }

  WebmPacket* const packet;  // null for a flush marker
  WebMParser* const parser;  // Borrowed: the parser that made the frame.
  const int64_t timeOffset;
  const bool preroll;
  const bool ownsPacket;
  const uint32_t seekNumber;  // markers only: the seek they start
  const bool passStart;       // packets only: see StartsLoopPass
};

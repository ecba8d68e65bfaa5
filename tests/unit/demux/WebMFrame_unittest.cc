/*
 * Checks the frame that the parser queues: a wrapper that is either a packet with a time offset
 * or, without a packet, a flush marker. MakePacket supplies a two-chunk packet as a raw pointer,
 * and the frame's last argument decides whether the frame frees it. The final test covers the
 * limits of the packet itself.
 */
#include "demux/WebMFrame.h"

#include "TestSupport.h"

namespace {

using WebMFrameTest = test::TrackedLeakCheck;

// Room for two chunks and 16 bytes, of which 3 + 5 are used. The caller has to free the packet or
// hand it to an owning frame.
WebmPacket* MakePacket(int64_t timestamp) {
  WebmPacket* packet = WebmPacket::Create(0, timestamp, 0, 2, 16).release();
  uint8_t* a = packet->AddChunk(3);
  uint8_t* b = packet->AddChunk(5);
  for (int i = 0; i < 3; ++i) a[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 5; ++i) b[i] = static_cast<uint8_t>(10 + i);
  return packet;
}

TEST_F(WebMFrameTest, WrapsItsPacketWithTheOffsetOfItsPass) {
  WebMFrame frame(MakePacket(40), nullptr, 1000, true, true);
  EXPECT_FALSE(frame.IsFlushMarker());
  EXPECT_TRUE(frame.IsPreroll());
  EXPECT_EQ(frame.GetTimestamp(), 1040);
  ASSERT_EQ(frame.GetChunkCount(), 2);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(frame.GetChunk(1, &data, &size));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(data[4], 14);
  // Any non-null address will do: it shows that the failing call below resets the pointer itself.
  data = reinterpret_cast<const uint8_t*>(&size);
  EXPECT_FALSE(frame.GetChunk(frame.GetChunkCount(), &data, &size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(frame.GetChunk(-1, &data, &size));
  EXPECT_FALSE(frame.GetAlphaData(&data, &size));
  EXPECT_EQ(data, nullptr);
}

TEST_F(WebMFrameTest, CarriesTheAlphaPlaneOfItsBlock) {
  WebmPacket* packet = MakePacket(0);
  const uint8_t alpha[] = {7, 8, 9};
  ASSERT_TRUE(packet->SetAlpha(alpha, sizeof alpha));
  WebMFrame frame(packet, nullptr, 0, false, true);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(frame.GetAlphaData(&data, &size));
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(data[2], 9);
}

TEST_F(WebMFrameTest, AFlushMarkerLeavesTheOutputsAlone) {
  // With no packet to add to, the offset alone is the marker's timestamp.
  WebMFrame marker(nullptr, nullptr, 777, false, false);
  EXPECT_TRUE(marker.IsFlushMarker());
  EXPECT_EQ(marker.GetChunkCount(), 0);
  EXPECT_EQ(marker.GetTimestamp(), 777);
  const uint8_t sentinel = 1;
  const uint8_t* data = &sentinel;
  uint32_t size = 42;
  EXPECT_FALSE(marker.GetChunk(0, &data, &size));
  EXPECT_FALSE(marker.GetAlphaData(&data, &size));
  EXPECT_EQ(data, &sentinel);
  EXPECT_EQ(size, 42u);
}

TEST_F(WebMFrameTest, FreesItsPacketOnlyWhenItOwnsIt) {
  // The borrowing frame has to leave the packet alive, since the owning one wraps it again and
  // then frees it. That is why no delete follows.
  WebmPacket* kept = MakePacket(0);
  { WebMFrame borrowing(kept, nullptr, 0, false, false); }
  EXPECT_EQ(vesk_host::TrackedByTag()["WebmDemuxer/packet"].blocks, 1u);
  { WebMFrame owning(kept, nullptr, 0, false, true); }
  EXPECT_EQ(vesk_host::TrackedByTag()["WebmDemuxer/packet"].blocks, 0u);
}

TEST_F(WebMFrameTest, PacketsRefuseSizesBeyondTheirLimits) {
  EXPECT_EQ(WebmPacket::Create(0, 0, 0, 1, 1ull << 40), nullptr);
  EXPECT_EQ(WebmPacket::Create(0, 0, 0, 0, 10), nullptr);
  EXPECT_EQ(WebmPacket::Create(0, 0, 0, 1000, 10), nullptr);
  WebmPacket* packet = WebmPacket::Create(0, 0, 0, 1, 4).release();
  ASSERT_NE(packet, nullptr);
  // A refused chunk must not use up the slot: the next call still gets it.
  EXPECT_EQ(packet->AddChunk(5), nullptr);  // more than the block holds
  EXPECT_NE(packet->AddChunk(4), nullptr);
  // Zero bytes would fit even in a full block, so this refusal comes from the slot count.
  EXPECT_EQ(packet->AddChunk(0), nullptr);  // no slot left
  delete packet;
}

}  // namespace

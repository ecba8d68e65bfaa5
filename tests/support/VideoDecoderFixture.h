// VideoDecoderFixture: the fixture the video decoder tests share. It reads a
// WebM fixture, creates the decoder through CreateVideoDecoder (a `Decoder`
// is expected), feeds it the fixture's video packets and collects the
// pictures it delivers.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

#include "TestPacket.h"
#include "TestSupport.h"
#include "TestWebmReader.h"
#include "decode/CreateVideoDecoder.h"
#include "decode/video/IVideoDecoder.h"

namespace test {

template <class Decoder>
class VideoDecoderFixture : public TrackedLeakCheck {
 protected:
  static uint64_t LiveBlocks(const char* tag) { return vesk_host::TrackedByTag()[tag].blocks; }

  void Open(const std::string& fixture) {
    m_media = ReadWebm(fixture + ".webm");
    ASSERT_TRUE(m_media.ok);
    m_metadata = m_media.video;
    m_decoder = static_cast<Decoder*>(MakeDecoder(&m_metadata, &m_packets));
    ASSERT_NE(m_decoder, nullptr);
  }

  // The decoder under test; by default the one the factory makes.
  virtual IVideoDecoder* MakeDecoder(const VideoMetadata* metadata,
                                     FrameQueue<IEncodedFrame, CountLimit>* packets) {
    return CreateVideoDecoder(metadata, packets).release();
  }

  void TearDown() override {
    Close();
    m_media = WebmContents();  // its Vorbis headers are tracked blocks
    TrackedLeakCheck::TearDown();
  }

  // The owner's order: the packet queue is finished before the decoder goes.
  void Close() {
    m_packets.SetFinished();
    delete m_decoder;
    m_decoder = nullptr;
  }

  int64_t Ts(size_t i) const { return m_media.videoPackets[i].timestamp; }
  void Push(size_t i, bool preroll = false) {
    m_packets.Push(new Packet(m_media.videoPackets[i], preroll));
  }
  void PushRange(size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) Push(i);
  }

  FrameQueue<VideoFrame, PictureLimit>& Output() { return *m_decoder->GetFrameQueue(); }

  // The timestamps of every picture until the output is finished and empty.
  std::vector<int64_t> DrainUntilFinished() {
    std::vector<int64_t> timestamps;
    test::DrainUntilFinished(
        Output(), [&](OwnedFrame<VideoFrame> frame) { timestamps.push_back(frame->timestamp); });
    return timestamps;
  }

  std::vector<int64_t> TimestampsOf(std::initializer_list<size_t> indices) const {
    std::vector<int64_t> out;
    for (size_t i : indices) out.push_back(Ts(i));
    return out;
  }

  // With nobody taking pictures: wait until the output is full (5 queued;
  // the conversion thread, waiting for room, holds no BGRA picture) and the
  // packet queue is down to `packetsLeft` (or below: a codec that holds
  // pictures back has taken more packets).
  bool WaitUntilStalled(uint32_t packetsLeft) {
    return Eventually([&] {
      return Output().Size() == 5 && LiveBlocks("VideoFrame") == 5 &&
             m_packets.Size() <= packetsLeft;
    });
  }

  WebmContents m_media;
  VideoMetadata m_metadata;
  FrameQueue<IEncodedFrame, CountLimit> m_packets{CountLimit{0xFFFFFFFFu}};
  Decoder* m_decoder = nullptr;
};

}  // namespace test

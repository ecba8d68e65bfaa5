// A clip whose picture size changes at every key frame (eight sizes, twelve
// pictures each) played to the end through the controller: the decoder's
// picture memory stays within what its queues can hold at the largest size,
// however many sizes have passed. A sampler thread reads the tracked
// allocator's live bytes per tag throughout.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>

#include "PlaybackHarness.h"
#include "decode/vpx/VpxDecoder.h"

namespace {

using test::PlaybackHarness;
using test::SinkKind;

// The fixtures' largest picture (their last segment).
constexpr uint32_t kLargestWidth = 208;
constexpr uint32_t kLargestHeight = 144;

// Frames that can be out of a pool at once: the queue's and those the
// threads hold while blocked (a picture being delivered, one being
// converted; a VideoFrame being filled).
constexpr uint64_t kYuvFramesOut = VpxDecoder::kQueueLimit + 2;
constexpr uint64_t kVideoFramesOut = VpxDecoder::kQueueLimit + 1;
// libvpx's 8 references and the picture it decodes besides the YuvFrames.
constexpr uint64_t kFrameBuffersOut = 8 + 1 + kYuvFramesOut;

// A pool holds the frames that are out, the free ones of the current size
// (never more than were out at once) and one of the size before.
uint64_t PoolBound(uint64_t framesOut, uint64_t largestBlock) {
  return (2 * framesOut + 1) * largestBlock;
}

// The tracked block of one frame of `Frame`'s largest geometry.
template <class Frame, class Geometry>
uint64_t BlockBytes(const char* tag, Geometry geometry) {
  const uint64_t before = vesk_host::TrackedByTag()[tag].bytes;
  Frame* frame = Frame::Allocate(geometry);
  EXPECT_NE(frame, nullptr);
  const uint64_t bytes = vesk_host::TrackedByTag()[tag].bytes - before;
  ZEMFreeWithTracking(frame);
  return bytes;
}

// Reads the live bytes of every tag until stopped; keeps each tag's peak.
class TagPeaks {
 public:
  TagPeaks() : m_thread([this] { Run(); }) {}
  ~TagPeaks() { Stop(); }
  void Stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
  }
  uint64_t Peak(const std::string& tag) { return m_peaks[tag]; }

 private:
  void Run() {
    while (!m_stop.load()) {
      for (const auto& [tag, live] : vesk_host::TrackedByTag()) {
        m_peaks[tag] = std::max(m_peaks[tag], live.bytes);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  std::atomic<bool> m_stop{false};
  std::map<std::string, uint64_t> m_peaks;  // read after Stop only
  std::thread m_thread;
};

class SizeChangePlaybackTest : public test::TrackedLeakCheck,
                               public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    m_player.Close();
    vesk_host::SetManualClock(false);
    test::TrackedLeakCheck::TearDown();
  }

  PlaybackHarness m_player;
};

TEST_P(SizeChangePlaybackTest, PictureMemoryStaysWithinTheQueueLimits) {
  const uint64_t yuvBlock = BlockBytes<YuvFrame>(
      "VpxDecoder::YuvFrame", YuvFrame::Geometry{kLargestWidth, kLargestHeight, 1, false});
  const uint64_t videoBlock =
      BlockBytes<VideoFrame>("VideoFrame", VideoFrame::Geometry{kLargestWidth, kLargestHeight});
  // The buffer libvpx asks for a picture: 32-pixel borders, rows aligned to
  // 32 bytes, 4:2:0; rounded well up.
  const uint64_t frameBufferBlock = (kLargestWidth + 128) * (kLargestHeight + 128) * 3 / 2;

  TagPeaks peaks;
  m_player.OpenFile(GetParam(), SinkKind::None);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m_player.StepUntil(DONE, 1200)) << "state " << m_player.C().GetState();
  peaks.Stop();
  EXPECT_EQ(m_player.C().GetErrors().videoDecoderError, VideoDecoderError::kNone);
  EXPECT_GT(m_player.CheckedPictures(), 90);

  EXPECT_LE(peaks.Peak("VpxDecoder::YuvFrame"), PoolBound(kYuvFramesOut, yuvBlock));
  EXPECT_LE(peaks.Peak("VideoFrame"), PoolBound(kVideoFramesOut, videoBlock));
  EXPECT_LE(peaks.Peak("VpxDecoder::FrameBuffer"), kFrameBuffersOut * frameBufferBlock);
  EXPECT_GT(peaks.Peak("VideoFrame"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SizeChangePlaybackTest,
                         ::testing::Values("vp8_sizes.webm", "vp9_sizes.webm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, 3);
                         });

}  // namespace

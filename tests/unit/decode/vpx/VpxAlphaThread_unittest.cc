#include "decode/vpx/VpxAlphaThread.h"

#include <gtest/gtest.h>
#include <vector>
#include <vpx/vp8dx.h>

#include "TestSupport.h"
#include "TestWebmReader.h"
#include "VeskHost.h"

namespace {

// A VP8 alpha decoder and the alpha data of the fixture's chunks.
class VpxAlphaThreadTest : public test::TrackedLeakCheck {
 protected:
  void SetUp() override {
    test::TrackedLeakCheck::SetUp();
    test::WebmContents media = test::ReadWebm("vp8_alpha.webm");
    ASSERT_TRUE(media.ok);
    for (const test::PacketData& packet : media.videoPackets) m_alpha.push_back(packet.alpha);
    ASSERT_GE(m_alpha.size(), 2u);
    ASSERT_FALSE(m_alpha[0].empty());
    ASSERT_EQ(vpx_codec_dec_init(&m_context, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
  }
  void TearDown() override {
    vpx_codec_destroy(&m_context);
    test::TrackedLeakCheck::TearDown();
  }

  void Begin(VpxAlphaThread& thread, size_t chunk) {
    thread.Begin(m_alpha[chunk].data(), static_cast<uint32_t>(m_alpha[chunk].size()));
  }
  // Whether the context holds a decoded picture; read by the test's thread.
  bool HasPicture() {
    vpx_codec_iter_t iterator = nullptr;
    return vpx_codec_get_frame(&m_context, &iterator) != nullptr;
  }

  vpx_codec_ctx_t m_context{};
  std::vector<std::vector<uint8_t>> m_alpha;
};

TEST_F(VpxAlphaThreadTest, FinishWithoutADecodeBegunReturnsAtOnceWithFalse) {
  VpxAlphaThread thread;
  EXPECT_FALSE(thread.Finish());  // not started
  ASSERT_TRUE(thread.Start(&m_context));
  EXPECT_FALSE(thread.Finish());
  Begin(thread, 0);
  EXPECT_TRUE(thread.Finish());
  EXPECT_FALSE(thread.Finish()) << "the result is handed out once";
  EXPECT_TRUE(HasPicture());
  thread.Stop();
}

TEST_F(VpxAlphaThreadTest, StartingARunningThreadKeepsIt) {
  VpxAlphaThread thread;
  ASSERT_TRUE(thread.Start(&m_context));
  EXPECT_TRUE(thread.Start(&m_context));
  EXPECT_TRUE(thread.IsRunning());
  Begin(thread, 0);
  EXPECT_TRUE(thread.Finish());
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
}

// Stop (and the destructor) let a decode under way end before the thread
// does; the caller may then use the context at once.
TEST_F(VpxAlphaThreadTest, StoppingWaitsForTheDecodeUnderWay) {
  {
    VpxAlphaThread thread;
    ASSERT_TRUE(thread.Start(&m_context));
    Begin(thread, 0);
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(HasPicture());
    EXPECT_FALSE(thread.Finish()) << "Stop took the result";
    thread.Stop();  // a second Stop does nothing
  }
  {
    VpxAlphaThread thread;
    ASSERT_TRUE(thread.Start(&m_context));
    Begin(thread, 1);
  }
  EXPECT_TRUE(HasPicture());
}

TEST_F(VpxAlphaThreadTest, RunsAgainAfterStop) {
  VpxAlphaThread thread;
  thread.Stop();  // never started: nothing to do
  ASSERT_TRUE(thread.Start(&m_context));
  Begin(thread, 0);
  EXPECT_TRUE(thread.Finish());
  thread.Stop();
  ASSERT_TRUE(thread.Start(&m_context));
  Begin(thread, 1);
  EXPECT_TRUE(thread.Finish());
  EXPECT_TRUE(HasPicture());
  thread.Stop();
}

TEST_F(VpxAlphaThreadTest, WithoutAThreadStartFailsAndLeavesNothingRunning) {
  VpxAlphaThread thread;
  vesk_host::FailTrackedAllocations("ZemThread::params", 1);
  EXPECT_FALSE(thread.Start(&m_context));
  vesk_host::FailTrackedAllocations(nullptr, 0);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.Finish());
  thread.Stop();
  ASSERT_TRUE(thread.Start(&m_context));
  Begin(thread, 0);
  EXPECT_TRUE(thread.Finish());
  thread.Stop();
}

}  // namespace

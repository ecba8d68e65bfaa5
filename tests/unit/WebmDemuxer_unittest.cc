/*
 * Runs the WebM demuxer over fixture files copied into memory and checks what it reports against
 * known values. The fixture owns both the stream and the demuxer that reads through it, so a test
 * only opens a file by name and then asks by track index. Open answers 0 on success; ReadPacket
 * answers 1 with a packet and 0 at the end of the file.
 */
#include "WebmDemuxer.h"

#include <memory>

#include "MediaFixtures.h"
#include "TestSupport.h"
#include "ZemStreamIo.h"
#include "streams/MemoryStream.h"

namespace {

// A demuxer over a memory copy of a fixture (or of given bytes).
class DemuxerFixture : public test::TrackedLeakCheck {
 protected:
  int Open(const std::vector<uint8_t>& bytes) {
    // MakeIo gets a plain pointer, so the stream has to exist before the demuxer and stays owned
    // by the fixture.
    m_stream = std::make_unique<MemoryStream>(bytes);
    m_demuxer.reset(ZemNewTracked<WebmDemuxer>("test", "test", 1,
                                               zem_stream_io::MakeIo(m_stream.get())));
    return m_demuxer->Open();
  }
  int OpenMedia(const std::string& name) { return Open(test::ReadMedia(name)); }
  void TearDown() override {
    // The demuxer goes before the stream its io points to, and both are gone before the base
    // TearDown runs.
    m_demuxer.reset();
    m_stream.reset();
    test::TrackedLeakCheck::TearDown();
  }

  struct Deleter {
    void operator()(WebmDemuxer* d) const { delete d; }
  };
  std::unique_ptr<MemoryStream> m_stream;
  // Declared after m_stream, so that implicit destruction also takes the demuxer first.
  std::unique_ptr<WebmDemuxer, Deleter> m_demuxer;
};

using WebmDemuxerTest = DemuxerFixture;

// The caller owns what ReadPacket hands out; holding it in a PacketPtr frees it even when an
// ASSERT leaves the test early.
struct PacketDeleter {
  void operator()(WebmPacket* p) const { delete p; }
};
using PacketPtr = std::unique_ptr<WebmPacket, PacketDeleter>;

TEST_F(WebmDemuxerTest, ReadsTracksOfVp8Vorbis) {
  ASSERT_EQ(OpenMedia("vp8_vorbis.webm"), 0);
  ASSERT_EQ(m_demuxer->GetTrackCount(), 2u);
  EXPECT_EQ(m_demuxer->GetTrackKind(0), WebmDemuxer::TrackKind::Video);
  EXPECT_EQ(m_demuxer->GetTrackCodec(0), WebmDemuxer::Codec::VP8);
  EXPECT_EQ(m_demuxer->GetTrackKind(1), WebmDemuxer::TrackKind::Audio);
  EXPECT_EQ(m_demuxer->GetTrackCodec(1), WebmDemuxer::Codec::Vorbis);
  WebmDemuxer::VideoParams video;
  ASSERT_TRUE(m_demuxer->GetVideoParams(0, &video));
  EXPECT_EQ(video.width, 96u);
  EXPECT_EQ(video.height, 64u);
  EXPECT_EQ(video.alphaMode, 0u);
  WebmDemuxer::AudioParams audio;
  ASSERT_TRUE(m_demuxer->GetAudioParams(1, &audio));
  EXPECT_EQ(audio.rate, 44100.0);
  EXPECT_EQ(audio.channels, 1u);
  int64_t duration = 0;
  ASSERT_TRUE(m_demuxer->GetDuration(&duration));
  // In nanoseconds, like the packet timestamps: 2.003 s.
  EXPECT_EQ(duration, 2003000000);
  uint32_t count = 0;
  ASSERT_TRUE(m_demuxer->GetCodecDataCount(1, &count));
  EXPECT_EQ(count, 3u);
}

TEST_F(WebmDemuxerTest, DeliversEveryPacketOnceInFileOrder) {
  ASSERT_EQ(OpenMedia("vp8_vorbis.webm"), 0);
  auto expected = test::ReadExpectedPackets("vp8_vorbis");
  ASSERT_FALSE(expected.empty());
  for (size_t i = 0; i < expected.size(); ++i) {
    WebmPacket* raw = nullptr;
    ASSERT_EQ(m_demuxer->ReadPacket(&raw), 1) << "packet " << i;
    PacketPtr packet(raw);
    EXPECT_EQ(packet->Track(), expected[i].track) << i;
    // The expected list is in milliseconds, the demuxer in nanoseconds: 20 ms has to read
    // 20000000.
    EXPECT_EQ(packet->Timestamp(), expected[i].timestampMs * 1000000) << i;
    ASSERT_EQ(packet->ChunkCount(), 1u);
    const uint8_t* data;
    uint32_t size;
    ASSERT_TRUE(packet->GetChunk(0, &data, &size));
    EXPECT_EQ(size, expected[i].size) << i;
  }
  WebmPacket* raw = nullptr;
  EXPECT_EQ(m_demuxer->ReadPacket(&raw), 0);
  EXPECT_EQ(m_demuxer->ReadPacket(&raw), 0);  // still the end
}

}  // namespace

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "streams/DownloadStream.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"

namespace {

// Byte i holds i, wrapping after 255; the sizes used here stay at 100 or less, so values and
// offsets agree.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return v;
}

// The same conventions for every kind of stream, once all bytes are there.
enum class Kind { Memory, File, FinishedDownload };

class HostStreamTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    auto bytes = Bytes(100);
    switch (GetParam()) {
      case Kind::Memory:
        m_stream = std::make_unique<MemoryStream>(bytes);
        break;
      case Kind::File: {
        // One file per process: ctest runs the cases of this suite at once.
        m_path = ::testing::TempDir() + "host_stream_test." + std::to_string(getpid()) + ".bin";
        std::FILE* f = std::fopen(m_path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        auto file = std::make_unique<FileStream>(m_path);
        ASSERT_TRUE(file->IsOpen());
        m_stream = std::move(file);
        break;
      }
      case Kind::FinishedDownload: {
        auto download = std::make_unique<DownloadStream>();
        download->Feed(bytes.data(), 60);
        download->Feed(bytes.data() + 60, 40);
        download->Finish();
        m_stream = std::move(download);
        break;
      }
    }
  }
  void TearDown() override {
    m_stream.reset();
    if (!m_path.empty()) std::remove(m_path.c_str());
  }

  std::unique_ptr<HostStream> m_stream;
  std::string m_path;
};

TEST_P(HostStreamTest, ReadsUntilAShortCountAtTheEnd) {
  uint8_t buffer[64];
  EXPECT_EQ(m_stream->GetSize(), 100);
  EXPECT_EQ(m_stream->Read(buffer, 64), 64);
  EXPECT_EQ(buffer[63], 63);
  EXPECT_EQ(m_stream->Tell(), 64);
  // Only 100 - 64 = 36 bytes remain: the end is a short count, then 0, and not an error.
  EXPECT_EQ(m_stream->Read(buffer, 64), 36);
  EXPECT_EQ(buffer[0], 64);
  EXPECT_EQ(m_stream->Read(buffer, 64), 0);
  EXPECT_EQ(m_stream->Tell(), 100);
  EXPECT_EQ(m_stream->Write(buffer, 1), -1);
}

TEST_P(HostStreamTest, SeeksWithinTheStreamOnly) {
  EXPECT_EQ(m_stream->Seek(10, 0), 10);
  EXPECT_EQ(m_stream->Seek(5, 1), 15);
  // Origin 2 counts back from the end: 100 - 30 = 70. Seek(0, 2) below would therefore land on
  // 100, which is refused.
  EXPECT_EQ(m_stream->Seek(30, 2), 70);
  EXPECT_EQ(m_stream->Seek(100, 0), -1);  // the size itself is outside
  EXPECT_EQ(m_stream->Seek(-1, 0), -1);
  EXPECT_EQ(m_stream->Seek(0, 2), -1);
  EXPECT_EQ(m_stream->Seek(0, 3), -1);
  EXPECT_EQ(m_stream->Tell(), 70);  // a failed seek does not move
  uint8_t byte = 0;
  EXPECT_EQ(m_stream->Read(&byte, 1), 1);
  EXPECT_EQ(byte, 70);
}

TEST_P(HostStreamTest, SlowDeliveryStillAnswersWholeReads) {
  m_stream->SetSlowDelivery(3);
  uint8_t buffer[100];
  EXPECT_EQ(m_stream->Read(buffer, 100), 100);
  EXPECT_EQ(buffer[99], 99);
}

TEST_P(HostStreamTest, FailsReadsThatReachTheChosenPosition) {
  // The first read covers 0 to 39 and stays clear of 50. The second would cover 40 to 79 and fails
  // whole, without handing over bytes 40 to 49.
  m_stream->FailReadsAt(50);
  uint8_t buffer[40];
  EXPECT_EQ(m_stream->Read(buffer, 40), 40);
  EXPECT_EQ(m_stream->Read(buffer, 40), -1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostStreamTest,
                         ::testing::Values(Kind::Memory, Kind::File, Kind::FinishedDownload));

TEST(FileStreamTest, AMissingFileIsNotOpen) {
  FileStream stream("/nonexistent/file.webm");
  EXPECT_FALSE(stream.IsOpen());
  uint8_t byte;
  EXPECT_EQ(stream.Read(&byte, 1), -1);
}

TEST(DownloadStreamTest, ReadBlocksUntilItsBytesAreFed) {
  DownloadStream stream;
  auto bytes = Bytes(20);
  // No stream call here answers -2, so that value means the reader has not returned yet.
  std::atomic<int32_t> result{-2};
  uint8_t buffer[10];
  std::thread reader([&] { result = stream.Read(buffer, 10); });
  // Feeding before the reader waits would let the read succeed without ever blocking.
  ASSERT_TRUE(test::Eventually([&] { return stream.IsReaderWaiting(); }));
  stream.Feed(bytes.data(), 6);
  test::SettleBriefly();
  EXPECT_EQ(result.load(), -2);  // late bytes are not a short count
  EXPECT_TRUE(stream.IsStarved());
  stream.Feed(bytes.data() + 6, 14);
  reader.join();
  EXPECT_EQ(result.load(), 10);
  EXPECT_EQ(buffer[9], 9);
}

// A reader released by Finish or Fail is not starved, even before it has run
// again (on a loaded machine that can take long): a test that waits for a
// starved reader would otherwise go on while the reader has yet to read.
TEST(DownloadStreamTest, AReaderReleasedByTheEndIsNotStarved) {
  for (bool fail : {false, true}) {
    DownloadStream stream;
    uint8_t buffer[10];
    std::thread reader([&] { stream.Read(buffer, 10); });
    ASSERT_TRUE(test::Eventually([&] { return stream.IsStarved(); }));
    if (fail) {
      stream.Fail();
    } else {
      stream.Finish();
    }
    EXPECT_FALSE(stream.IsStarved()) << (fail ? "failed" : "finished");
    reader.join();
  }
}

TEST(DownloadStreamTest, FinishGivesTheRealEndAsAShortCount) {
  DownloadStream stream;
  auto bytes = Bytes(20);
  stream.Feed(bytes.data(), 15);
  std::atomic<int32_t> result{-2};
  std::atomic<int32_t> size{-2};
  uint8_t buffer[20];
  std::thread reader([&] {
    result = stream.Read(buffer, 20);
    size = stream.GetSize();
  });
  ASSERT_TRUE(test::Eventually([&] { return stream.IsReaderWaiting(); }));
  stream.Finish();
  reader.join();
  EXPECT_EQ(result.load(), 15);
  EXPECT_EQ(size.load(), 15);
}

TEST(DownloadStreamTest, SeekWaitsForItsTargetAndFailureEndsEveryRead) {
  DownloadStream stream;
  auto bytes = Bytes(20);
  stream.Feed(bytes.data(), 5);
  std::atomic<int32_t> seek{-2};
  std::thread seeker([&] { seek = stream.Seek(12, 0); });
  ASSERT_TRUE(test::Eventually([&] { return stream.IsReaderWaiting(); }));
  EXPECT_EQ(seek.load(), -2);
  // 5 + 10 = 15 bytes are now there, so target 12 exists and the seek can return.
  stream.Feed(bytes.data() + 5, 10);
  seeker.join();
  EXPECT_EQ(seek.load(), 12);
  stream.Fail();
  uint8_t byte;
  EXPECT_EQ(stream.Read(&byte, 1), -1);  // even though the byte is there
  EXPECT_EQ(stream.Seek(0, 0), -1);
}

}  // namespace

#include "demux/WebmIoReader.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A stream of `size` counting bytes behind a WebmIo record, with switches for
// its failures and counts of the calls it gets.
class FakeStream {
 public:
  // Multiplying by 7 gives 256 different byte values before the pattern repeats, so a byte from a
  // wrong offset stands out. `start` may lie at or past the end; reads then deliver nothing.
  explicit FakeStream(size_t size, int64_t start = 0) : m_position(start) {
    for (size_t i = 0; i < size; ++i) m_data.push_back(static_cast<uint8_t>(i * 7));
  }

  // The record carries a raw `this`, so the stream must stay in place and outlive every reader
  // built from it.
  WebmIo Io() { return WebmIo{&FakeStream::Read, &FakeStream::Seek, &FakeStream::Tell, this}; }
  uint8_t At(size_t i) const { return m_data[i]; }

  bool failReads = false;
  bool refuseSeeks = false;
  int64_t tellResult = -1;  // >= 0: Tell reports this instead of the position
  int reads = 0;
  int seeks = 0;
  int lastOrigin = -1;

 private:
  static int Read(void* buffer, size_t length, void* user) {
    auto* self = static_cast<FakeStream*>(user);
    ++self->reads;
    if (self->failReads) return -1;
    size_t left =
        self->m_data.size() - std::min(self->m_data.size(), static_cast<size_t>(self->m_position));
    size_t n = std::min(length, left);
    if (n > 0) std::memcpy(buffer, self->m_data.data() + self->m_position, n);
    self->m_position += static_cast<int64_t>(n);
    return n == length ? 1 : 0;
  }
  static int Seek(int64_t offset, int origin, void* user) {
    auto* self = static_cast<FakeStream*>(user);
    ++self->seeks;
    self->lastOrigin = origin;
    if (self->refuseSeeks || offset < 0) return 1;
    self->m_position = offset;
    return 0;
  }
  static int64_t Tell(void* user) {
    auto* self = static_cast<FakeStream*>(user);
    return self->tellResult >= 0 ? self->tellResult : self->m_position;
  }

  std::vector<uint8_t> m_data;
  int64_t m_position;
};

TEST(WebmIoReaderTest, StartsAtTheStreamsPosition) {
  FakeStream stream(100, 40);
  EXPECT_EQ(WebmIoReader(stream.Io()).Position(), 40u);
}

TEST(WebmIoReaderTest, ANegativeStartingPositionCountsAsZero) {
  FakeStream stream(100);
  WebmIo io = stream.Io();
  // The callback itself is replaced because `tellResult` cannot report a negative position: values
  // below 0 mean it is unset.
  io.tell = [](void*) -> int64_t { return -5; };
  EXPECT_EQ(WebmIoReader(io).Position(), 0u);
}

TEST(WebmIoReaderTest, AReadCutShortByTheEndReportsWhatArrivedThenTheEnd) {
  FakeStream stream(10);
  WebmIoReader reader(stream.Io());
  uint8_t buffer[16] = {};
  uint64_t done = 99;
  EXPECT_EQ(reader.Read(4, buffer, &done).code, webm::Status::kOkCompleted);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(buffer[3], stream.At(3));
  // Six of the 10 bytes remain after the first 4, so asking for 16 gives a partial read of 6. End
  // of file is reported only by the next call, which gets no byte at all.
  EXPECT_EQ(reader.Read(16, buffer, &done).code, webm::Status::kOkPartial);
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(buffer[5], stream.At(9));
  EXPECT_EQ(reader.Position(), 10u);
  EXPECT_EQ(reader.Read(1, buffer, &done).code, webm::Status::kEndOfFile);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(reader.Position(), 10u);
  EXPECT_FALSE(reader.HasFailed());
}

// The bytes of a short read are measured with Tell; a stream that reports a
// position behind or far beyond the request cannot move the reader off.
TEST(WebmIoReaderTest, AShortReadCountsNoMoreThanAskedAndNothingBackwards) {
  struct Case {
    int64_t tell;
    uint64_t done;
    int code;
  };
  // The reader stands at 4 when the short read happens. A Tell of 1000 would mean 996 bytes and is
  // capped at the 8 requested, leaving position 12; a Tell of 2 lies behind 4 and counts as 0
  // bytes, hence end of file.
  for (Case c : {Case{1000, 8, webm::Status::kOkPartial}, Case{2, 0, webm::Status::kEndOfFile}}) {
    FakeStream stream(6);
    WebmIoReader reader(stream.Io());
    uint8_t buffer[8];
    uint64_t done = 0;
    ASSERT_EQ(reader.Read(4, buffer, &done).code, webm::Status::kOkCompleted);
    // Set only after the first read, so that the reader starts from the true position 0.
    stream.tellResult = c.tell;
    EXPECT_EQ(reader.Read(8, buffer, &done).code, c.code) << "tell " << c.tell;
    EXPECT_EQ(done, c.done) << "tell " << c.tell;
    EXPECT_EQ(reader.Position(), 4 + c.done) << "tell " << c.tell;
  }
}

// After the stream reports an error, every call fails without asking it again.
TEST(WebmIoReaderTest, AStreamErrorIsFinal) {
  FakeStream stream(100);
  WebmIoReader reader(stream.Io());
  uint8_t buffer[8];
  uint64_t done = 0;
  ASSERT_EQ(reader.Read(8, buffer, &done).code, webm::Status::kOkCompleted);
  stream.failReads = true;
  EXPECT_EQ(reader.Read(8, buffer, &done).code, WebmIoReader::kStreamError);
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(reader.HasFailed());
  // The stream works again from here on, so the failures below can only come from the error the
  // reader remembers.
  stream.failReads = false;
  const int reads = stream.reads;
  EXPECT_EQ(reader.Read(8, buffer, &done).code, WebmIoReader::kStreamError);
  // A non-zero start value proves that a failing Skip writes 0 itself.
  done = 5;
  EXPECT_EQ(reader.Skip(4, &done).code, WebmIoReader::kStreamError);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(reader.SeekTo(0));
  EXPECT_EQ(stream.reads, reads);
  EXPECT_EQ(stream.seeks, 0);
  EXPECT_EQ(reader.Position(), 8u);
}

TEST(WebmIoReaderTest, SeeksAbsolutelyAndKeepsThePositionWhenRefused) {
  FakeStream stream(100);
  WebmIoReader reader(stream.Io());
  ASSERT_TRUE(reader.SeekTo(60));
  // `lastOrigin` is -1 until the first Seek, so 0 must have come from the reader.
  EXPECT_EQ(stream.lastOrigin, 0);
  EXPECT_EQ(reader.Position(), 60u);
  uint8_t byte = 0;
  uint64_t done = 0;
  ASSERT_EQ(reader.Read(1, &byte, &done).code, webm::Status::kOkCompleted);
  EXPECT_EQ(byte, stream.At(60));
  stream.refuseSeeks = true;
  EXPECT_FALSE(reader.SeekTo(10));
  // 60 from the accepted seek plus the one byte read; the refused target 10 leaves no trace.
  EXPECT_EQ(reader.Position(), 61u);
  EXPECT_FALSE(reader.HasFailed());  // a refused seek is not a stream error
}

TEST(WebmIoReaderTest, PositionsBeyond32BitsAreNeverSoughtTo) {
  FakeStream stream(100);
  WebmIoReader reader(stream.Io());
  // INT32_MAX + 1 is turned down before the stream is called, which the seek count of 0 shows.
  // INT32_MAX itself is still allowed, and the fake accepts it although it holds only 100 bytes.
  EXPECT_FALSE(reader.SeekTo(uint64_t{INT32_MAX} + 1));
  EXPECT_EQ(stream.seeks, 0);
  EXPECT_EQ(reader.Position(), 0u);
  EXPECT_TRUE(reader.SeekTo(INT32_MAX));
  EXPECT_EQ(reader.Position(), uint64_t{INT32_MAX});
}

TEST(WebmIoReaderTest, SkipsBySeekingWhenTheStreamCan) {
  FakeStream stream(100);
  WebmIoReader reader(stream.Io());
  uint64_t done = 0;
  EXPECT_EQ(reader.Skip(30, &done).code, webm::Status::kOkCompleted);
  EXPECT_EQ(done, 30u);
  EXPECT_EQ(reader.Position(), 30u);
  // With no reads counted, the 30 bytes can only have been passed by seeking.
  EXPECT_EQ(stream.reads, 0);
}

// Skipping reads the bytes away, at most one scratch block per call, when the
// stream refuses the seek or the target lies beyond a 32-bit position.
struct SkipCase {
  const char* name;
  size_t streamSize;
  int64_t start;
  // When false, the stream would accept a seek, so only the size of the target can force the
  // reading.
  bool refuseSeeks;
  uint64_t skip;
  int code;
  uint64_t done;
};

class WebmIoReaderSkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(WebmIoReaderSkipTest, ReadsTheBytesAwayWhenSeekingFails) {
  const SkipCase& c = GetParam();
  FakeStream stream(c.streamSize, c.start);
  stream.refuseSeeks = c.refuseSeeks;
  WebmIoReader reader(stream.Io());
  uint64_t done = 99;
  EXPECT_EQ(reader.Skip(c.skip, &done).code, c.code);
  EXPECT_EQ(done, c.done);
  // `done` has to match the distance moved: from 40 with 60 bytes skipped, the reader stands at
  // 100.
  EXPECT_EQ(reader.Position(), static_cast<uint64_t>(c.start) + c.done);
  EXPECT_GT(stream.reads, 0);
  EXPECT_FALSE(reader.HasFailed());
}

// MoreThanOneBlock shows the block size: of 5000 bytes 4096 go in one call, and the caller must
// ask again for the other 904. PastTheEnd starts at 40 of 100, so 60 of the 300 arrive. In
// WrappingAround, 10 + UINT64_MAX overflows to 9, which would pass for a valid target and move the
// reader backwards; the stream would accept that seek, so the required read proves the overflow is
// noticed.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebmIoReaderSkipTest,
    ::testing::Values(
        SkipCase{"WithinOneBlock", 100, 0, true, 30, webm::Status::kOkCompleted, 30},
        SkipCase{"MoreThanOneBlock", 10000, 0, true, 5000, webm::Status::kOkPartial, 4096},
        SkipCase{"PastTheEnd", 100, 40, true, 300, webm::Status::kOkPartial, 60},
        SkipCase{"AtTheEnd", 10, 10, true, 10, webm::Status::kEndOfFile, 0},
        SkipCase{"BeyondA32BitPosition", 5000, 0, false, uint64_t{1} << 33,
                 webm::Status::kOkPartial, 4096},
        SkipCase{"WrappingAround", 5000, 10, false, UINT64_MAX, webm::Status::kOkPartial, 4096}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

}  // namespace

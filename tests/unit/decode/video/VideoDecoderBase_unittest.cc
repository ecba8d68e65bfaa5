// The pipeline both video decoders share, run over each of them.
#include "decode/video/VideoDecoderBase.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "VeskHost.h"
#include "VideoDecoderFixture.h"
#include "decode/CreateVideoDecoder.h"
#include "decode/av1/Dav1dDecoder.h"
#include "decode/video/VideoDecoderBase_impl.h"
#include "decode/vpx/VpxDecoder.h"

// Per decoder: the clip the shared cases decode, the tags whose allocation
// failure drops a picture, the codecs it refuses, and its log line for the
// first undecodable packet (null: it logs none).
struct VpxCase {
  using Decoder = VpxDecoder;
  static constexpr bool kHoldsPicturesBack = false;
  static IVideoDecoder* Make(const VideoMetadata* metadata, Dav1dDecoder::PacketQueue* packets) {
    return CreateVideoDecoder(metadata, packets).release();
  }
  static constexpr const char* kClip = "vp8_vorbis";
  static std::vector<const char*> FrameTags() { return {"VpxDecoder::YuvFrame", "VideoFrame"}; }
  static std::vector<VideoCodec> OtherCodecs() { return {VideoCodec::None}; }
  static constexpr const char* kSkippedLog =
      "VpxDecoder: skipped a packet at 0 ms that could not be decoded "
      "(later ones are skipped unlogged)";
  // A clip with alpha (VP9 alpha too goes on uncopied), and whether the
  // clip's own data is to be given as its alpha.
  static constexpr const char* kAlphaClip = "vp9_alpha";
  static constexpr bool kOwnDataAsAlpha = false;
  // The buffers pictures are decoded into: libvpx's frame slots (12) per
  // decoder plus the pictures in flight.
  static constexpr const char* kBufferTag = "VpxDecoder::FrameBuffer";
  static constexpr uint64_t kMostBuffers = 2 * 12u + 7u;
  static constexpr const char* kOwner = "VpxDecoder";
  // VP9 pictures without alpha are decoded in place, within libvpx's frame
  // slots (12) plus the pictures in flight (7).
  static std::vector<const char*> InPlaceClips() { return {"vp9_vorbis_48k"}; }
  static constexpr uint64_t kMostInPlaceBuffers = 19u;
  // 4:2:2, 4:4:0 and high bit depth pictures.
  static std::vector<const char*> ReducedClips() {
    return {"vp9_422", "vp9_440", "vp9_420_10bit", "vp9_444_12bit"};
  }
  static std::vector<const char*> Zones() {
    return {"VpxDecoder::DecodeThread", "VpxDecoder::ConvertThread"};
  }
};

// dav1d one picture at a time (as with alpha), so that each picture comes
// out of its own packet.
struct Dav1dCase {
  using Decoder = Dav1dDecoder;
  static constexpr bool kHoldsPicturesBack = false;
  static IVideoDecoder* Make(const VideoMetadata* metadata, Dav1dDecoder::PacketQueue* packets) {
    return ZemNewTracked<Dav1dDecoder>("test", "test", 1, metadata, packets, Dav1dThreading{0, 1});
  }
  static constexpr const char* kClip = "av1_opus";
  static std::vector<const char*> FrameTags() { return {"VideoFrame"}; }
  static std::vector<VideoCodec> OtherCodecs() { return {VideoCodec::None, VideoCodec::VP9}; }
  static constexpr const char* kSkippedLog = nullptr;
  // AV1 alpha too goes on uncopied.
  static constexpr const char* kAlphaClip = "av1_opus";
  static constexpr bool kOwnDataAsAlpha = true;
  // dav1d's eight references per context plus the pictures in flight.
  static constexpr const char* kBufferTag = "Dav1dDecoder::PictureBuffer";
  static constexpr uint64_t kMostBuffers = 2 * 9u + 7u;
  static constexpr const char* kOwner = "Dav1dDecoder";
  // 8-bit 4:2:0 and 4:4:4 pictures are decoded in place, within dav1d's
  // references (8, plus the one being decoded) and the pictures in flight (7).
  static std::vector<const char*> InPlaceClips() { return {"av1_opus", "av1_444"}; }
  static constexpr uint64_t kMostInPlaceBuffers = 16u;
  // 4:2:2, monochrome and high bit depth pictures.
  static std::vector<const char*> ReducedClips() {
    return {"av1_420_10bit", "av1_422_12bit", "av1_mono"};
  }
  static std::vector<const char*> Zones() {
    return {"Dav1dDecoder::DecodeThread", "Dav1dDecoder::ConvertThread",
            "Dav1dDecoder::AlphaThread"};
  }
};

// dav1d with frame threading on any machine: up to four pictures held back
// (unless alpha is active).
struct Dav1dFrameThreadedCase : Dav1dCase {
  static IVideoDecoder* Make(const VideoMetadata* metadata, Dav1dDecoder::PacketQueue* packets) {
    return ZemNewTracked<Dav1dDecoder>("test", "test", 1, metadata, packets, Dav1dThreading{4, 4});
  }
  static constexpr uint64_t kMostInPlaceBuffers = Dav1dCase::kMostInPlaceBuffers + 4u;
  static constexpr bool kHoldsPicturesBack = true;
};

namespace {

template <class Case>
class VideoDecoderBaseTest : public test::VideoDecoderFixture<typename Case::Decoder> {
 protected:
  IVideoDecoder* MakeDecoder(const VideoMetadata* metadata,
                             FrameQueue<IEncodedFrame, CountLimit>* packets) override {
    return Case::Make(metadata, packets);
  }

  void OpenClip() { this->Open(Case::kClip); }

  // Decodes the whole of `clip`: every picture arrives with its timestamp.
  void DecodeEveryPicture(const char* clip) {
    this->Open(clip);
    this->PushRange(0, this->m_media.videoPackets.size());
    this->m_packets.SetFinished();
    std::vector<int64_t> expected;
    for (const test::PacketData& packet : this->m_media.videoPackets) {
      expected.push_back(packet.timestamp);
    }
    EXPECT_EQ(this->DrainUntilFinished(), expected);
  }
};

using Decoders = ::testing::Types<VpxCase, Dav1dCase, Dav1dFrameThreadedCase>;
TYPED_TEST_SUITE(VideoDecoderBaseTest, Decoders);

// Three passes over a clip with alpha (timestamps shifted as in loop mode):
// every picture arrives in order with its packet's timestamp, in its picture
// buffer (no copy frame), with the alpha plane in its pixels, and the pools
// stop growing after the pipeline's capacity (5 queued + 1 held per thread).
TYPED_TEST(VideoDecoderBaseTest,
           DecodesEveryPictureWithItsPacketsTimestampWithoutSteadyAllocation) {
  this->Open(TypeParam::kAlphaClip);
  std::vector<int64_t> expected;
  const int64_t duration = 2000000000;
  for (int pass = 0; pass < 3; ++pass) {
    for (test::PacketData packet : this->m_media.videoPackets) {
      packet.timestamp += pass * duration;
      if (TypeParam::kOwnDataAsAlpha) {
        packet.hasAlpha = true;
        packet.alpha = packet.chunks[0];
      }
      expected.push_back(packet.timestamp);
      this->m_packets.Push(new test::Packet(packet));
    }
  }
  this->m_packets.SetFinished();
  bool sawTranslucent = false;
  std::vector<int64_t> got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    OwnedFrame<VideoFrame> frame = this->Output().Pop();
    if (!frame) break;
    EXPECT_EQ(frame->width, 96u);
    EXPECT_EQ(frame->height, 64u);
    for (uint32_t i = 0; i < 96 * 64 && !sawTranslucent; ++i) {
      sawTranslucent = frame->pixels[4 * i + 3] != 255;
    }
    got.push_back(frame->timestamp);
  }
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(sawTranslucent) << "the alpha plane reaches the pixels";
  EXPECT_EQ(this->LiveBlocks("VpxDecoder::YuvFrame"), 0u);
  EXPECT_LE(this->LiveBlocks(TypeParam::kBufferTag), TypeParam::kMostBuffers);
  EXPECT_LE(this->LiveBlocks("VideoFrame"), 7u);

  std::vector<std::string> zones;
  for (const auto& z : vesk_host::ProfilerZones()) {
    if (z.flags == 2) zones.push_back(z.name);
  }
  for (const char* zone : TypeParam::Zones()) {
    EXPECT_NE(std::find(zones.begin(), zones.end(), zone), zones.end()) << zone;
  }
  bool poolMutex = false;
  for (const auto& m : vesk_host::RegisteredMutexes()) {
    poolMutex |= m.className == TypeParam::kOwner && m.memberName == "m_poolMutex";
  }
  EXPECT_TRUE(poolMutex);
}

// Pictures the picture decoder decodes in place reach the conversion in the
// buffers they were decoded into: no copy frame is made, and the buffers stay
// within the decoder's references plus the pictures in flight.
TYPED_TEST(VideoDecoderBaseTest, PicturesAreHandedOnInTheirBuffers) {
  for (const char* clip : TypeParam::InPlaceClips()) {
    SCOPED_TRACE(clip);
    this->DecodeEveryPicture(clip);
    EXPECT_EQ(this->LiveBlocks("VpxDecoder::YuvFrame"), 0u);
    EXPECT_GT(this->LiveBlocks(TypeParam::kBufferTag), 0u);
    EXPECT_LE(this->LiveBlocks(TypeParam::kBufferTag), TypeParam::kMostInPlaceBuffers);
    this->Close();
    this->m_packets.Flush();  // reopened for the next clip
  }
}

// Pictures of the other layouts and depths are not dropped: each arrives,
// with its packet's timestamp, reduced into a pooled 8-bit frame (the frame
// buffers hold only what the conversion takes as it is), and the pool stays
// within the pipeline's capacity.
TYPED_TEST(VideoDecoderBaseTest, PicturesOfEveryLayoutAndDepthArriveThroughPooledFrames) {
  for (const char* clip : TypeParam::ReducedClips()) {
    SCOPED_TRACE(clip);
    this->DecodeEveryPicture(clip);
    EXPECT_GT(this->LiveBlocks("VpxDecoder::YuvFrame"), 0u);
    EXPECT_LE(this->LiveBlocks("VpxDecoder::YuvFrame"), 7u);
    this->Close();
    this->m_packets.Flush();  // reopened for the next clip
  }
}

// Pictures counted in "VideoPlayer/latePicturesDropped" so far.
int64_t LateDrops() { return vesk_host::Statistics()["VideoPlayer/latePicturesDropped"].sum; }

struct LateCase {
  bool keyFrame;   // test the key frame (packet 0) or a later one (packet 1)
  int64_t before;  // how far the picture lies before the threshold (ns)
  bool shown;
};
std::ostream& operator<<(std::ostream& os, const LateCase& c) {
  return os << (c.keyFrame ? "key frame " : "other frame ") << c.before << " ns before";
}

constexpr LateCase kLateCases[] = {{true, 0, true},
                                   {true, 10000000, true},
                                   {true, 10000001, false},
                                   {false, 0, true},
                                   {false, 1, false}};

TYPED_TEST(VideoDecoderBaseTest, LatePicturesAreDroppedExceptKeyFramesWithin10ms) {
  for (const LateCase& c : kLateCases) {
    SCOPED_TRACE(::testing::Message() << c);
    this->OpenClip();
    // Shift the clip so that packet 0 does not sit at 0.
    for (auto& p : this->m_media.videoPackets) p.timestamp += 1000000000;
    std::vector<int64_t> expected;
    const int64_t dropsBefore = LateDrops();
    const uint64_t ownBefore = this->m_decoder->GetLateDropCount();
    if (c.keyFrame) {
      this->m_decoder->SetSkipUntil(this->Ts(0) + c.before);
      this->Push(0);
      if (c.shown) expected.push_back(this->Ts(0));
    } else {
      this->Push(0);
      ASSERT_TRUE(test::Eventually([&] { return this->Output().Size() == 1; }));
      this->m_decoder->SetSkipUntil(this->Ts(1) + c.before);
      this->Push(1);
      expected.push_back(this->Ts(0));
      if (c.shown) expected.push_back(this->Ts(1));
    }
    this->m_packets.SetFinished();
    EXPECT_EQ(this->DrainUntilFinished(), expected);
    EXPECT_EQ(LateDrops() - dropsBefore, c.shown ? 0 : 1);
    EXPECT_EQ(this->m_decoder->GetLateDropCount() - ownBefore, c.shown ? 0u : 1u);
    this->Close();
    this->m_packets.Flush();  // reopened for the next case
  }
}

TYPED_TEST(VideoDecoderBaseTest, PrerollIsDecodedWithoutPicturesAndClearsTheThreshold) {
  this->OpenClip();
  this->m_decoder->SetSkipUntil(100000000000);
  for (size_t i = 0; i < 5; ++i) this->Push(i, /*preroll=*/true);
  this->PushRange(5, 10);
  this->m_packets.SetFinished();
  // Without the reset, pictures 5..9 (no key frames) would all be late.
  EXPECT_EQ(this->DrainUntilFinished(), this->TimestampsOf({5, 6, 7, 8, 9}));
  EXPECT_EQ(this->m_decoder->GetSkipUntil(), 0);
}

// A late picture is dropped by the conversion only while a newer one waits.
TYPED_TEST(VideoDecoderBaseTest, ConversionDropsLatePicturesOnlyWhenANewerOneWaits) {
  // Which picture waits where when the pipeline stalls is fixed only when
  // the codec holds none back.
  if (TypeParam::kHoldsPicturesBack) GTEST_SKIP() << "the stages are not fixed";
  this->OpenClip();
  this->PushRange(0, 13);
  // 0..4 queued, 5 held by the conversion (waiting for room, not yet
  // tested), 6..10 between the threads, 11 held by the decode thread (its
  // late test already passed).
  ASSERT_TRUE(this->WaitUntilStalled(1));
  const int64_t dropsBefore = LateDrops();
  const uint64_t ownBefore = this->m_decoder->GetLateDropCount();
  this->m_decoder->SetSkipUntil(this->Ts(10));
  this->m_packets.SetFinished();
  EXPECT_EQ(this->DrainUntilFinished(), this->TimestampsOf({0, 1, 2, 3, 4, 10, 11, 12}));
  EXPECT_EQ(LateDrops() - dropsBefore, 5);                         // 5 to 9
  EXPECT_EQ(this->m_decoder->GetLateDropCount() - ownBefore, 5u);  // the decoder's own count
}

TYPED_TEST(VideoDecoderBaseTest, FlushMarkerEmptiesBothQueuesAndClearsTheThreshold) {
  this->OpenClip();
  this->PushRange(0, 8);
  ASSERT_TRUE(this->WaitUntilStalled(0));
  this->m_decoder->SetSkipUntil(100000000000);
  EXPECT_TRUE(this->m_decoder->CatchUpWithSeek(0));
  EXPECT_FALSE(this->m_decoder->CatchUpWithSeek(4));
  this->m_packets.Push(test::Packet::FlushMarker(this->Ts(15), 4));
  this->PushRange(15, 20);  // 15 is a key frame
  this->m_packets.SetFinished();
  // Once the decoder says it has passed the seek, nothing from before it is left.
  ASSERT_TRUE(test::Eventually([&] { return this->m_decoder->CatchUpWithSeek(4); }));
  int64_t front = this->Ts(15);
  this->Output().WithFront([&](VideoFrame* frame) {
    if (frame != nullptr) front = frame->timestamp;
  });
  EXPECT_GE(front, this->Ts(15));
  // Nobody has taken a picture: what is left is exactly what follows the seek.
  ASSERT_TRUE(
      test::Eventually([&] { return this->Output().IsFinished() && this->Output().Size() == 5; }));
  EXPECT_EQ(this->m_decoder->GetSkipUntil(), 0);
  EXPECT_EQ(this->DrainUntilFinished(), this->TimestampsOf({15, 16, 17, 18, 19}));
}

// A seek while the pipeline is blocked on a full output: asking the decoder
// to catch up discards the stale pictures until it has reached the marker;
// from then on the output holds the new position only.
TYPED_TEST(VideoDecoderBaseTest, AStalledDecoderCatchesUpWithASeek) {
  this->OpenClip();
  this->PushRange(0, 20);
  ASSERT_TRUE(this->WaitUntilStalled(8));
  this->m_packets.Flush();  // as the parser's Seek does
  this->m_packets.Push(test::Packet::FlushMarker(this->Ts(15), 1));
  this->PushRange(15, 20);
  this->m_packets.SetFinished();
  ASSERT_TRUE(test::Eventually([&] { return this->m_decoder->CatchUpWithSeek(1); }));
  EXPECT_EQ(this->DrainUntilFinished(), this->TimestampsOf({15, 16, 17, 18, 19}));
}

TYPED_TEST(VideoDecoderBaseTest, DestructionReleasesBothBlockedThreads) {
  this->OpenClip();
  this->PushRange(0, 20);
  ASSERT_TRUE(this->WaitUntilStalled(8));
  this->Close();  // joins both threads; the leak check sees every frame freed
}

TYPED_TEST(VideoDecoderBaseTest, AllPicturesOfAPacketCarryItsTimestamp) {
  this->OpenClip();
  test::PacketData laced{this->Ts(3), {}, false, {}};
  for (size_t i = 0; i < 3; ++i) laced.chunks.push_back(this->m_media.videoPackets[i].chunks[0]);
  this->m_packets.Push(new test::Packet(laced));
  this->m_packets.SetFinished();
  EXPECT_EQ(this->DrainUntilFinished(), std::vector<int64_t>(3, this->Ts(3)));
}

TYPED_TEST(VideoDecoderBaseTest, APictureWithoutAFrameIsDropped) {
  for (const char* tag : TypeParam::FrameTags()) {
    SCOPED_TRACE(tag);
    this->OpenClip();
    vesk_host::FailTrackedAllocations(tag, 1);
    this->PushRange(0, 4);
    this->m_packets.SetFinished();
    EXPECT_EQ(this->DrainUntilFinished(), this->TimestampsOf({1, 2, 3}));
    this->Close();
    this->m_packets.Flush();  // reopened for the next tag
  }
}

// Only the first bad packet is logged (by the decoders that log it).
TYPED_TEST(VideoDecoderBaseTest, BadPacketsYieldNothingAndDecodingGoesOn) {
  vesk_host::ClearLog();
  this->OpenClip();
  const auto& key = this->m_media.videoPackets[0].chunks[0];
  auto& packets = this->m_packets;
  packets.Push(new test::Packet(test::PacketData{1, {}, false, {}}));  // no chunks
  packets.Push(new test::Packet(test::PacketData{2, {std::vector<uint8_t>(999, 0x5A)}, false, {}}));
  packets.Push(new test::Packet(
      test::PacketData{3, {std::vector<uint8_t>(key.begin(), key.begin() + 30)}, false, {}}));
  packets.Push(new test::Packet(test::PacketData{4, {{}}, true, {0x01, 0x02}}));
  this->PushRange(0, 3);
  packets.SetFinished();
  EXPECT_EQ(this->DrainUntilFinished(), this->TimestampsOf({0, 1, 2}));
  if (TypeParam::kSkippedLog == nullptr) return;
  std::vector<vesk_host::LogLine> lines = vesk_host::LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].channel, "_videoplayer/Main");
  EXPECT_EQ(lines[0].text, TypeParam::kSkippedLog);
}

TYPED_TEST(VideoDecoderBaseTest, UnsupportedCodecStartsNoThreadAndReportsError) {
  using Decoder = typename TypeParam::Decoder;
  FrameQueue<IEncodedFrame, CountLimit> packets(CountLimit{30});
  for (VideoCodec codec : TypeParam::OtherCodecs()) {
    VideoMetadata other{codec, 96, 64, false};
    const auto zonesBefore = vesk_host::ProfilerZones();
    auto* decoder = ZemNewTracked<Decoder>("test", "test", 1, &other, &packets);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->GetError(), VideoDecoderError::kUnsupportedCodec);
    delete decoder;  // nothing to join, even with the packet queue open
    EXPECT_TRUE(test::ZonesOpenedSince(zonesBefore).empty()) << "no thread ran";
  }
}

// A picture decoder that holds every picture back until it is drained (as
// a frame-threaded codec may hold several), with a gate: the decode of the
// packet at `gateAt` waits until the test opens it.
struct HoldingGate {
  std::mutex mutex;
  std::condition_variable changed;
  int64_t gateAt = -1;
  bool reached = false;
  bool open = false;

  void PassAt(int64_t timestamp) {
    std::unique_lock<std::mutex> lock(mutex);
    if (timestamp != gateAt) return;
    reached = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void AwaitReached() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return reached; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class HoldingPictures {
 public:
  explicit HoldingPictures(HoldingGate* gate) : m_gate(gate) {}
  void Open() {}
  void Close() { Flush(); }
  void Flush() {
    m_held.clear();
    m_out.clear();
  }
  bool HoldsPictures() const { return !m_held.empty(); }
  bool Drain() {
    m_out.insert(m_out.end(), m_held.begin(), m_held.end());
    m_held.clear();
    return true;
  }
  int64_t FailureTime() const { return 0; }
  bool DecodeChunk(const PictureTag& tag, bool, const uint8_t*, uint32_t, const uint8_t*,
                   uint32_t) {
    m_gate->PassAt(tag.timestamp);
    m_held.push_back(tag);
    return true;
  }
  template <class Admit, class Acquire, class Deliver>
  int TakePictures(Admit&& admit, Acquire&& acquire, Deliver&& deliver) {
    int delivered = 0;
    for (const PictureTag& tag : m_out) {
      if (!admit(tag)) continue;
      YuvFrame* frame = acquire(YuvFrame::Geometry{16, 16, 1, false});
      if (frame == nullptr) continue;
      std::memset(frame->planeY, 0x80, size_t{frame->strideY} * frame->height);
      std::memset(frame->planeU, 0x80, size_t{frame->strideC} * frame->ChromaHeight());
      std::memset(frame->planeV, 0x80, size_t{frame->strideC} * frame->ChromaHeight());
      frame->timestamp = tag.timestamp;
      deliver(frame);
      ++delivered;
    }
    m_out.clear();
    return delivered;
  }

 private:
  HoldingGate* m_gate;
  std::vector<PictureTag> m_held;  // decoded, not yet out
  std::vector<PictureTag> m_out;   // out, waiting for TakePictures
};

struct NoPictureBuffers {
  explicit NoPictureBuffers(ZemMutex&) {}
  bool Return(YuvFrame*) { return false; }
};

class HoldingDecoder : public VideoDecoderBase<HoldingPictures, NoPictureBuffers> {
 public:
  HoldingDecoder(const VideoMetadata* metadata, PacketQueue* packets, HoldingGate* gate)
      : VideoDecoderBase({"HoldingDecoder", "holding decode", "holding convert",
                          "HoldingDecoder::DecodeThread", "HoldingDecoder::ConvertThread"},
                         metadata, packets),
        m_gate(gate) {
    StartDecoding();
  }
  ~HoldingDecoder() override { StopDecoding(); }

 private:
  HoldingPictures MakePictures(NoPictureBuffers*) override { return HoldingPictures(m_gate); }
  HoldingGate* m_gate;
};

struct HeldEndCase {
  const char* name;
  int64_t gateAt;  // the packet whose decode the finish comes during; -1: none
};
void PrintTo(const HeldEndCase& c, std::ostream* os) { *os << c.name; }
class VideoDecoderBaseHeldPicturesTest : public test::TrackedLeakCheck,
                                         public ::testing::WithParamInterface<HeldEndCase> {};

// Whenever the packet queue is finished (while the decode thread waits for
// packets, decodes the last one, or has packets left), every picture the
// codec held back arrives, in order, before the end of the output; while
// the queue is still open and has run out, they go on without waiting.
TEST_P(VideoDecoderBaseHeldPicturesTest, HeldPicturesArriveWhereverTheFinishComes) {
  const HeldEndCase& c = GetParam();
  const VideoMetadata metadata{VideoCodec::VP8, 16, 16, false};
  FrameQueue<IEncodedFrame, CountLimit> packets{CountLimit{0xFFFFFFFFu}};
  HoldingGate gate;
  gate.gateAt = c.gateAt;
  auto* decoder = ZemNewTracked<HoldingDecoder>("test", "test", 1, &metadata, &packets, &gate);
  ASSERT_NE(decoder, nullptr);
  FrameQueue<VideoFrame, PictureLimit>& output = *decoder->GetFrameQueue();
  const std::vector<int64_t> expected = {0, 1, 2};
  for (int64_t t : expected)
    packets.Push(new test::Packet(test::PacketData{t, {{0x01}}, false, {}}));
  if (c.gateAt < 0) {
    EXPECT_TRUE(test::Eventually([&] { return output.Size() == expected.size(); }))
        << "held pictures go on when the packets run out";
  } else {
    gate.AwaitReached();
  }
  packets.SetFinished();
  gate.Open();
  std::vector<int64_t> got;
  test::DrainUntilFinished(output, [&](OwnedFrame<VideoFrame> f) { got.push_back(f->timestamp); });
  EXPECT_EQ(got, expected);
  delete decoder;
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoDecoderBaseHeldPicturesTest,
                         ::testing::Values(HeldEndCase{"WhileWaitingForPackets", -1},
                                           HeldEndCase{"WhileDecodingTheLast", 2},
                                           HeldEndCase{"WithPacketsLeft", 0}));

}  // namespace

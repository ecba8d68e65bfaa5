#include "media/Metadata.h"

#include <cstring>
#include <string>

#include "TestSupport.h"

namespace {

using MetadataTest = test::TrackedLeakCheck;

const uint8_t kBlob[] = {1, 2, 3, 4, 5};

TEST_F(MetadataTest, BlobCopiesAreDeepAndTracked) {
  CodecInitializationData original;
  ASSERT_TRUE(original.Assign(kBlob, sizeof kBlob));
  CodecInitializationData copy(original);
  ASSERT_NE(copy.data, original.data);
  ASSERT_EQ(copy.size, sizeof kBlob);
  EXPECT_EQ(std::memcmp(copy.data, kBlob, sizeof kBlob), 0);
  // Writing through the original must not show in the copy, which has its own block.
  original.data[0] = 99;
  EXPECT_EQ(copy.data[0], 1);
  auto tags = vesk_host::TrackedByTag();
  // One block belongs to the original and one to the copy; both are also booked under the same
  // site key, whose exact text the next check pins.
  EXPECT_EQ(tags["CodecInitializationData/data"].blocks, 2u);
  EXPECT_EQ(vesk_host::TrackedBySite()["videoplayer/Metadata:95"].blocks, 2u);
}

TEST_F(MetadataTest, CopyingAnEmptyBlobReleasesTheDestination) {
  CodecInitializationData full, empty;
  full.Assign(kBlob, sizeof kBlob);
  // The destination's five bytes must be freed here, not merely forgotten, or the leak check
  // fails.
  full = empty;
  EXPECT_EQ(full.data, nullptr);
  EXPECT_EQ(full.size, 0u);
}

TEST_F(MetadataTest, SelfAssignmentChangesNothing) {
  CodecInitializationData blob;
  blob.Assign(kBlob, sizeof kBlob);
  uint8_t* before = blob.data;
  CodecInitializationData& alias = blob;
  // Source and destination are one object, so releasing the old block before copying would destroy
  // the data to be copied.
  blob = alias;
  EXPECT_EQ(blob.data, before);
  EXPECT_EQ(blob.size, sizeof kBlob);
}

TEST_F(MetadataTest, FailedCopyLeavesTheDestinationEmpty) {
  CodecInitializationData source, destination;
  source.Assign(kBlob, sizeof kBlob);
  destination.Assign(kBlob, 2);
  // Armed after both Assign calls, so the failure hits the copy. The destination must then hold
  // neither its old two bytes nor a size of 5 without data.
  vesk_host::FailTrackedAllocations("CodecInitializationData/data", 1);
  destination = source;
  EXPECT_EQ(destination.data, nullptr);
  EXPECT_EQ(destination.size, 0u);
}

TEST_F(MetadataTest, AudioMetadataAssignedFromACopyOfItselfKeepsThreeIndependentBlobs) {
  AudioMetadata audio;
  audio.codec = AudioCodec::Vorbis;
  audio.channels = 2;
  audio.bitsPerSample = 16;
  audio.sampleRate = 48000;
  // The blobs get sizes 1, 2 and 3, so a mix-up between the slots would show.
  for (int i = 0; i < 3; ++i) audio.setupData[i].Assign(kBlob, static_cast<uint32_t>(i + 1));
  AudioMetadata copy = audio;
  audio = copy;
  EXPECT_EQ(audio.sampleRate, 48000);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(audio.setupData[i].size, static_cast<uint32_t>(i + 1));
    EXPECT_NE(audio.setupData[i].data, copy.setupData[i].data);
    EXPECT_EQ(std::memcmp(audio.setupData[i].data, copy.setupData[i].data, i + 1), 0);
  }
}

TEST_F(MetadataTest, DefaultRecordsAreAllZero) {
  VideoMetadata video;
  AudioMetadata audio;
  EXPECT_EQ(video.codec, VideoCodec::None);
  // The OR is zero only if both fields are zero.
  EXPECT_EQ(video.width | video.height, 0u);
  EXPECT_FALSE(video.hasAlpha);
  EXPECT_EQ(audio.codec, AudioCodec::None);
  EXPECT_EQ(audio.channels | audio.bitsPerSample, 0u);
  EXPECT_EQ(audio.sampleRate, 0);
  for (const auto& blob : audio.setupData) EXPECT_EQ(blob.data, nullptr);
}

TEST_F(MetadataTest, FramesAreSingleBlocksWithPayloadBehindTheHeader) {
  PcmFrame* pcm = PcmFrame::Allocate({2, 1024});
  ASSERT_NE(pcm, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(pcm->samples), reinterpret_cast<uint8_t*>(pcm + 1));
  // 2 channels of 1024 samples at 2 bytes each make 4096 bytes.
  EXPECT_EQ(vesk_host::TrackedByTag()["PcmFrame"].bytes, sizeof(PcmFrame) + 4096);

  VideoFrame* video = VideoFrame::Allocate({3, 2});
  ASSERT_NE(video, nullptr);
  // The pixels start on the first cache line behind the header.
  const auto behind = reinterpret_cast<uintptr_t>(video + 1);
  const auto pixels = reinterpret_cast<uintptr_t>(video->pixels);
  EXPECT_EQ(pixels % VideoFrame::kPixelAlignment, 0u);
  EXPECT_GE(pixels, behind);
  EXPECT_LT(pixels - behind, VideoFrame::kPixelAlignment);
  // 3 x 2 pixels at 4 bytes make 24. The padding is always allocated in full, kPixelAlignment - 1
  // bytes, however little of it the alignment uses.
  EXPECT_EQ(vesk_host::TrackedByTag()["VideoFrame"].bytes,
            sizeof(VideoFrame) + VideoFrame::kPixelAlignment - 1 + 24);
  ZEMFreeWithTracking(pcm);
  ZEMFreeWithTracking(video);
}

struct YuvCase {
  uint32_t width, height;
  int32_t shift;
  bool alpha;
  // The expected chroma size is written out by hand rather than computed with the rounding under
  // test.
  uint32_t chromaWidth, chromaHeight;
};

class YuvLayoutTest : public test::TrackedLeakCheck,
                      public ::testing::WithParamInterface<YuvCase> {};

TEST_P(YuvLayoutTest, PlanesArePackedAndOddSizesKeepTheirLastChromaSample) {
  const YuvCase c = GetParam();
  YuvFrame* frame = YuvFrame::Allocate({c.width, c.height, c.shift, c.alpha});
  ASSERT_NE(frame, nullptr);
  const uint32_t luma = c.width * c.height, chroma = c.chromaWidth * c.chromaHeight;
  EXPECT_EQ(frame->ChromaWidth(), c.chromaWidth);
  EXPECT_EQ(frame->ChromaHeight(), c.chromaHeight);
  EXPECT_EQ(frame->planeY, reinterpret_cast<uint8_t*>(frame + 1));
  EXPECT_EQ(frame->planeU, frame->planeY + luma);
  EXPECT_EQ(frame->planeV, frame->planeU + chroma);
  EXPECT_EQ(frame->planeA, c.alpha ? frame->planeV + chroma : nullptr);
  EXPECT_EQ(vesk_host::TrackedByTag()["VpxDecoder::YuvFrame"].bytes,
            sizeof(YuvFrame) + luma + 2 * chroma + (c.alpha ? luma : 0));
  EXPECT_EQ(frame->ByteSize(), luma + 2 * chroma + (c.alpha ? luma : 0));
  // Every byte of the payload is writable (the sanitizer build checks bounds).
  std::memset(frame->planeY, 0x7f, luma + 2 * chroma + (c.alpha ? luma : 0));
  ZEMFreeWithTracking(frame);
}

// Halved sizes round up: 5x3 with shift 1 has 3x2 chroma, so 15 + 2 * 6 = 27 bytes, and 1x1 keeps
// one sample per plane. Shift 0 leaves chroma at full size. The name generator must give each case
// a distinct name.
INSTANTIATE_TEST_SUITE_P(Geometries, YuvLayoutTest,
                         ::testing::Values(YuvCase{4, 2, 1, false, 2, 1},
                                           YuvCase{4, 2, 1, true, 2, 1},
                                           YuvCase{5, 3, 1, false, 3, 2},
                                           YuvCase{1, 1, 1, true, 1, 1},
                                           YuvCase{3, 3, 0, false, 3, 3}),
                         [](const auto& info) {
                           const YuvCase& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  (c.shift ? "_420" : "_444") + (c.alpha ? "_alpha" : "");
                         });

TEST_F(MetadataTest, YuvMarkerIsABareHeader) {
  YuvFrame* marker = YuvFrame::AllocateMarker();
  ASSERT_NE(marker, nullptr);
  EXPECT_TRUE(marker->IsMarker());
  EXPECT_EQ(marker->planeA, nullptr);
  // This points just past the block, as a marker has no payload, so it must not be read or
  // written.
  EXPECT_EQ(marker->planeY, reinterpret_cast<uint8_t*>(marker + 1));
  EXPECT_EQ(vesk_host::TrackedByTag()["VpxDecoder::YuvFrame"].bytes, sizeof(YuvFrame));
  ZEMFreeWithTracking(marker);
}

// A decoder's own buffer wrapped in a header counts its strides, in 64 bits
// (a 64K x 64K plane is 4 GiB); a marker counts nothing.
TEST_F(MetadataTest, YuvByteSizeCountsStridesWithoutOverflow) {
  YuvFrame wrapped{};
  wrapped.width = 5;
  wrapped.height = 3;
  wrapped.chromaShift = 1;
  wrapped.strideY = 8;
  wrapped.strideC = 4;
  wrapped.strideA = 8;
  EXPECT_EQ(wrapped.ByteSize(), 8u * 3 + 2 * 4 * 2 + 8 * 3);
  wrapped.width = wrapped.height = wrapped.strideY = 65536;
  wrapped.strideC = wrapped.strideA = 0;
  EXPECT_EQ(wrapped.ByteSize(), uint64_t{1} << 32);
  VideoFrame video{};
  video.width = video.height = 65536;
  EXPECT_EQ(video.ByteSize(), uint64_t{1} << 34);
  YuvFrame* marker = YuvFrame::AllocateMarker();
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->ByteSize(), 0u);
  ZEMFreeWithTracking(marker);
}

// 65536 * 65536 is 2^32 and 8 * 0x40000000 is 2^33; both become 0 in 32 bits. Unchecked, the sum
// would ask for a tiny block for a huge frame.
TEST_F(MetadataTest, FramesBeyond32BitSizesAreRefused) {
  EXPECT_EQ(VideoFrame::Allocate({65536, 65536}), nullptr);
  EXPECT_EQ(YuvFrame::Allocate({65536, 65536, 1, true}), nullptr);
  EXPECT_EQ(PcmFrame::Allocate({8, 0x40000000}), nullptr);
}

}  // namespace

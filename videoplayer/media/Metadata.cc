#include "media/Metadata.h"

#include <cstring>

#include "media/MediaAllocationSites.h"
#include "vesk.h"

namespace {

// Sizes are computed in 64 bits; a block that a 32-bit size cannot describe
// is refused rather than truncated.
void* AllocateChecked(uint64_t bytes, const char* tag, const char* file, int32_t line) {
  if (bytes > UINT32_MAX) return nullptr;
  return ZEMMallocWithTracking(static_cast<uint32_t>(bytes), tag, file, line);
}

}  // namespace

// The member initializers have already made the blob empty, so the Clear inside Assign finds no
// earlier buffer to release.
CodecInitializationData::CodecInitializationData(const CodecInitializationData& other) {
  Assign(other.data, other.size);
}

CodecInitializationData& CodecInitializationData::operator=(const CodecInitializationData& other) {
  // Self-assignment would gain nothing, and a failed allocation would empty a good blob.
  if (this != &other) Assign(other.data, other.size);
  return *this;
}

CodecInitializationData::~CodecInitializationData() { Clear(); }

bool CodecInitializationData::Assign(const uint8_t* bytes, uint32_t count) {
  if (count == 0 || bytes == nullptr) {
    Clear();
    return true;
  }
  auto* copy = static_cast<uint8_t*>(ZEMMallocWithTracking(
      count, media_sites::kSetupDataTag, media_sites::kMetadataFile, media_sites::kSetupDataSite));
  if (copy != nullptr) std::memcpy(copy, bytes, count);
  Clear();
  data = copy;
  size = copy != nullptr ? count : 0;
  return copy != nullptr;
}

void CodecInitializationData::Clear() {
  ZEMFreeWithTracking(data);
  data = nullptr;
  size = 0;
}

TrackMetadata* TrackMetadata::Allocate(const Texts& texts) {
  const size_t codec = std::strlen(texts.codec) + 1;
  const size_t language = std::strlen(texts.language) + 1;
  const size_t name = std::strlen(texts.name) + 1;
  auto* track = static_cast<TrackMetadata*>(AllocateChecked(
      uint64_t{sizeof(TrackMetadata)} + codec + language + name, media_sites::kTrackMetadataTag,
      media_sites::kMetadataFile, media_sites::kTrackMetadataSite));
  if (track == nullptr) return nullptr;
  char* text = reinterpret_cast<char*>(track + 1);
  *track = TrackMetadata{
      TrackType::Other, 0, text, text + codec, text + codec + language, false, 0, 0, false, 0, 0};
  std::memcpy(text, texts.codec, codec);
  std::memcpy(text + codec, texts.language, language);
  std::memcpy(text + codec + language, texts.name, name);
  return track;
}

TrackMetadata* TrackMetadata::Copy(const TrackMetadata& other) {
  TrackMetadata* track = Allocate({other.codec, other.language, other.name});
  if (track == nullptr) return nullptr;
  // The struct assignment below overwrites the text pointers with those into `other`'s block. They
  // are kept here and put back, or the copy would dangle once `other` is freed.
  const Texts texts{track->codec, track->language, track->name};
  *track = other;
  track->codec = texts.codec;
  track->language = texts.language;
  track->name = texts.name;
  return track;
}

PcmFrame* PcmFrame::Allocate(Geometry g) {
  uint64_t payload = 2ull * g.channels * g.sampleCount;
  auto* frame = static_cast<PcmFrame*>(
      AllocateChecked(sizeof(PcmFrame) + payload, media_sites::kPcmFrameTag,
                      media_sites::kMetadataFile, media_sites::kPcmFrameSite));
  if (frame == nullptr) return nullptr;
  frame->timestamp = 0;
  frame->sampleCount = g.sampleCount;
  frame->channels = g.channels;
  frame->samples = reinterpret_cast<int16_t*>(frame + 1);
  frame->capacity = g.sampleCount;
  return frame;
}

YuvFrame* YuvFrame::Allocate(Geometry g) {
  // Width 0 is reserved for markers, and rounding up by adding the shift is right only for shifts
  // 0 and 1.
  if (g.width == 0 || g.height == 0 || g.chromaShift < 0 || g.chromaShift > 1) return nullptr;
  uint64_t luma = uint64_t{g.width} * g.height;
  // A 5x3 picture with shift 1 has 15 luma bytes and 3 * 2 = 6 per chroma plane: 27 in all, or 42
  // with alpha.
  uint64_t chroma = uint64_t{(g.width + g.chromaShift) >> g.chromaShift} *
                    ((g.height + g.chromaShift) >> g.chromaShift);
  uint64_t payload = luma + 2 * chroma + (g.withAlpha ? luma : 0);
  auto* frame = static_cast<YuvFrame*>(
      AllocateChecked(sizeof(YuvFrame) + payload, media_sites::kYuvFrameTag,
                      media_sites::kYuvFrameFile, media_sites::kYuvFrameSite));
  if (frame == nullptr) return nullptr;
  auto* base = reinterpret_cast<uint8_t*>(frame + 1);
  frame->planeY = base;
  frame->planeU = base + luma;
  frame->planeV = frame->planeU + chroma;
  frame->planeA = g.withAlpha ? frame->planeV + chroma : nullptr;
  frame->width = g.width;
  frame->height = g.height;
  frame->timestamp = 0;
  frame->chromaShift = g.chromaShift;
  frame->strideY = g.width;
  // ChromaWidth reads width and chromaShift, so both must be set before this.
  frame->strideC = frame->ChromaWidth();
  frame->strideA = g.withAlpha ? g.width : 0;
  return frame;
}

YuvFrame* YuvFrame::AllocateMarker() {
  auto* frame = static_cast<YuvFrame*>(AllocateChecked(sizeof(YuvFrame), media_sites::kYuvFrameTag,
                                                       media_sites::kYuvFrameFile,
                                                       media_sites::kYuvFrameSite));
  if (frame == nullptr) return nullptr;
  auto* end = reinterpret_cast<uint8_t*>(frame + 1);
  *frame = YuvFrame{end, end, end, nullptr, 0, 0, 0, 0, 0, 0, 0};
  return frame;
}

VideoFrame* VideoFrame::Allocate(Geometry g) {
  uint64_t payload = 4ull * g.width * g.height;
  // The pixels start on a cache line, so whole lines can be written without
  // being read first (see ConvertPicture).
  auto* frame = static_cast<VideoFrame*>(AllocateChecked(
      sizeof(VideoFrame) + kPixelAlignment - 1 + payload, media_sites::kVideoFrameTag,
      media_sites::kMetadataFile, media_sites::kVideoFrameSite));
  if (frame == nullptr) return nullptr;
  frame->width = g.width;
  frame->height = g.height;
  frame->timestamp = 0;
  // Rounds up to the next multiple of 64: 0x1048 becomes 0x1080, and an aligned address stays put.
  // At most 63 bytes are skipped, which the size above includes.
  const uintptr_t behind = reinterpret_cast<uintptr_t>(frame + 1);
  const uintptr_t mask = uintptr_t{kPixelAlignment} - 1;
  frame->pixels = reinterpret_cast<uint8_t*>((behind + mask) & ~mask);
  for (float& c : frame->averageColor) c = 0.0f;
  return frame;
}

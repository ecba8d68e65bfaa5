// Stream description records and the layouts of the pooled frames.
//
// Each pooled frame is one tracked block: a fixed header followed by its
// payload, with the header's pointers aimed into the same block. Frames are
// allocated by the Allocate functions here and released with
// ZEMFreeWithTracking (normally by their pool, see FramePool.h).
#pragma once

#include <cstdint>

enum class VideoCodec : int32_t { None = 0, VP8 = 1, VP9 = 2, AV1 = 3 };
enum class AudioCodec : int32_t { None = 0, Vorbis = 1, Opus = 2 };

struct VideoMetadata {
  VideoCodec codec = VideoCodec::None;
  uint32_t width = 0;
  uint32_t height = 0;
  bool hasAlpha = false;  // the track carries an alpha plane as block side data
};

// One owned setup blob (for Vorbis: one of the three header packets; for
// Opus: the OpusHead, the track's codec private data). Copies
// are deep; a copy whose allocation fails leaves the destination empty.
class CodecInitializationData {
 public:
  CodecInitializationData() = default;
  CodecInitializationData(const CodecInitializationData& other);
  CodecInitializationData& operator=(const CodecInitializationData& other);
  ~CodecInitializationData();

  // Replaces the contents with a copy of `bytes`; false when the copy could
  // not be allocated (the blob is then empty).
  bool Assign(const uint8_t* bytes, uint32_t count);
  void Clear();

  uint8_t* data = nullptr;  // null when empty
  uint32_t size = 0;
};

// clang-tidy 14 reports the index __i0 of the implicit copy of setupData,
// a name the compiler gives, not this code.
// NOLINTNEXTLINE(bugprone-reserved-identifier): a name of the compiler's
struct AudioMetadata {
  AudioCodec codec = AudioCodec::None;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
  int32_t sampleRate = 0;
  CodecInitializationData setupData[3];
  // The track's CodecDelay in ns: its block timestamps run that much ahead of
  // the media time of their samples (Opus: the pre-skip's duration).
  int64_t codecDelay = 0;
};

// One track of the file as scripts see it (VideoPlayer.get_tracks). One
// tracked block: the record followed by its three texts, each ending in a
// zero byte; freed with ZEMFreeWithTracking.
enum class TrackType : int32_t { Video = 0, Audio = 1, Subtitle = 2, Other = 3 };

struct TrackMetadata {
  struct Texts {
    const char* codec;     // "VP8", "VP9", "AV1", "Vorbis", "Opus" or the codec id
    const char* language;  // "und" when the track states none
    const char* name;      // "" when the track states none
  };

  TrackType type;
  uint32_t index;  // among the tracks of its type, from 0 in file order
  const char* codec;
  const char* language;
  const char* name;
  bool isDefault;
  // Video tracks.
  uint32_t width;
  uint32_t height;
  bool hasAlpha;
  // Audio tracks.
  int32_t sampleRate;
  uint32_t channels;

  // A record with copies of `texts` and every other field zero; null when
  // the allocation fails.
  static TrackMetadata* Allocate(const Texts& texts);
  // A copy of `other` (texts included); null when the allocation fails.
  static TrackMetadata* Copy(const TrackMetadata& other);
};

// A block of interleaved 16-bit PCM. A block with 0 channels and 0 samples is
// the start marker: the samples after it begin at `timestamp`.
struct PcmFrame {
  struct Geometry {
    uint32_t channels;
    uint32_t sampleCount;
  };

  int64_t timestamp;
  uint32_t sampleCount;  // per channel
  uint32_t channels;
  int16_t* samples;  // channels * sampleCount values, just past the header
  // The sample frames allocated (the geometry's); a block filled in part or
  // cut at its front holds fewer, and is still pooled as its geometry (so
  // whoever acquires a block sets sampleCount).
  uint32_t capacity;

  // Null when the allocation fails or the size exceeds 32 bits.
  static PcmFrame* Allocate(Geometry geometry);
  bool Matches(Geometry g) const { return channels == g.channels && capacity == g.sampleCount; }
  bool IsMarker() const { return false; }  // start markers are pooled like any block
};

// A planar picture: Y and A have `width` samples per row and `height` rows;
// U (Cb) and V (Cr) each have ChromaWidth() samples per row and ChromaHeight()
// rows. Rows start `stride...` bytes apart. Allocate packs the planes tightly
// behind the header (strides equal to the row sizes); a decoder may also wrap
// its own picture memory in a header, with wider strides. A frame of width 0
// is the marker that follows a seek: a bare header without planes.
struct YuvFrame {
  struct Geometry {
    uint32_t width;
    uint32_t height;
    int32_t chromaShift;  // 1 for 4:2:0, 0 for 4:4:4
    bool withAlpha;
  };

  uint8_t* planeY;
  uint8_t* planeU;
  uint8_t* planeV;
  uint8_t* planeA;  // null without alpha
  uint32_t width;
  uint32_t height;
  int64_t timestamp;
  int32_t chromaShift;
  uint32_t strideY;  // bytes from one row to the next: luma
  uint32_t strideC;  // chroma (U and V)
  uint32_t strideA;  // alpha

  // Chroma dimensions round up, so an odd width or height keeps a chroma
  // sample for its last column or row.
  uint32_t ChromaWidth() const { return (width + chromaShift) >> chromaShift; }
  uint32_t ChromaHeight() const { return (height + chromaShift) >> chromaShift; }

  // The bytes the planes span, strides included (0 for a marker).
  uint64_t ByteSize() const {
    return uint64_t{strideY} * height + 2 * uint64_t{strideC} * ChromaHeight() +
           uint64_t{strideA} * height;
  }

  static YuvFrame* Allocate(Geometry geometry);
  static YuvFrame* AllocateMarker();
  bool Matches(Geometry g) const {
    return width == g.width && height == g.height && chromaShift == g.chromaShift &&
           (planeA != nullptr) == g.withAlpha;
  }
  bool IsMarker() const { return width == 0; }
};

// A BGRA picture (rows packed, pitch width * 4) with its average colour.
struct VideoFrame {
  struct Geometry {
    uint32_t width;
    uint32_t height;
  };

  uint32_t width;
  uint32_t height;
  int64_t timestamp;
  uint8_t* pixels;
  float averageColor[4];  // R, G, B, A means in 0..1

  // `pixels` lies behind the header in the same block, on the first address
  // that is a multiple of this.
  static constexpr uint32_t kPixelAlignment = 64;

  uint64_t ByteSize() const { return 4 * uint64_t{width} * height; }

  static VideoFrame* Allocate(Geometry geometry);
  bool Matches(Geometry g) const { return width == g.width && height == g.height; }
  bool IsMarker() const { return false; }
};

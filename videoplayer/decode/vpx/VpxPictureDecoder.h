// VpxPictureDecoder: the libvpx side of VpxDecoder's decode thread. It owns
// the main picture decoder and the optional alpha decoder (run on an alpha
// thread of its own beside the main decode), applies the alpha activation
// rules, and hands decoded pictures on as YuvFrames: 8-bit 4:2:0 and 4:4:4
// VP9 pictures in the frame buffers they were decoded into, others copied
// (other layouts and bit depths reduced to 8-bit 4:2:0 or 4:4:4 on the copy,
// see ReducePicture.h). Used by one thread at a time; not copyable.
//
// Alpha activation: the alpha decoder is made only when the very first chunk
// seen carries alpha data; a stream whose first chunk has none is decoded
// without alpha throughout. The alpha data is decoded with the codec it is
// coded in: the track's codec when the first alpha frame parses as such, VP8
// when it parses as VP8 (some muxers code VP9 alpha as VP9, others as VP8).
//
// Threads: libvpx gets VpxCodecs::DecoderThreads() threads at first; at key frames
// DecodeChunk may start a new decoder with the count VpxThreadCount chooses
// from what the caller reports through OnPictureHandedOn (a caller that
// reports nothing keeps the first count). A VP9 decoder also splits its
// tiles into rows across the threads (libvpx's row threading) only when the
// key frame it starts at has fewer tile columns than it has threads (or a
// header that does not read): tile columns alone then keep every thread busy
// without the rows' working memory. The first decoder, made before any frame
// is seen, has row threading whenever it has more than one thread; the first
// key frame replaces it when its tile columns say otherwise.
//
// A failed frame: libvpx's VP9 decoder with row-based threading (libvpx
// 1.12) decodes every frame after one that failed wrongly, key frames
// included, where a single-threaded one recovers at the key frame. So after
// a failure a decoder (main or alpha) is replaced by a new one at the next
// key frame of its data: what follows a key frame is then decoded as from
// the stream's start, whatever came before it.
#pragma once

#include <cstdint>
#include <vpx/vpx_decoder.h>

#include "decode/video/AlphaActivation.h"
#include "decode/video/PictureTag.h"
#include "decode/video/VpxCodecs.h"
#include "decode/vpx/VpxAlphaThread.h"
#include "decode/vpx/VpxFrameBuffers.h"
#include "decode/vpx/VpxThreadCount.h"
#include "media/Metadata.h"

class VpxPictureDecoder {
 public:
  // With `frameBuffers`, VP9 decoders (main and alpha) decode into them and
  // pictures are handed on in place instead of copied; the store must
  // outlive this object and the frames it hands out.
  // `threads`: the most worker threads each libvpx decoder is given.
  explicit VpxPictureDecoder(VideoCodec codec, VpxFrameBuffers* frameBuffers = nullptr,
                             uint32_t threads = VpxCodecs::DecoderThreads())
      : m_trackCodec(codec),
        m_frameBuffers(frameBuffers),
        m_threadCount(threads),
        m_threads(threads) {}
  ~VpxPictureDecoder() { Close(); }
  VpxPictureDecoder(const VpxPictureDecoder&) = delete;
  VpxPictureDecoder& operator=(const VpxPictureDecoder&) = delete;

  // Initialises the main decoder (VP8 for VideoCodec::VP8, VP9 otherwise).
  // A failed initialisation is not reported: every decode then fails.
  void Open();
  // The threads the main decoder has now.
  uint32_t Threads() const { return m_threads; }
  // Whether the main and the alpha decoder split tiles into rows.
  bool RowThreads() const { return m_rowThreads; }
  bool AlphaRowThreads() const { return m_alpha.IsActive() && m_alphaRowThreads; }
  // One picture of TakePictures went on; `outputFull` when it met a full
  // queue (the decoder is ahead of its consumer).
  void OnPictureHandedOn(bool outputFull) { m_threadCount.OnPicture(outputFull); }
  // Destroys the decoders that were initialised.
  void Close();

  // The alpha step of one chunk (`present` false when the packet has no alpha
  // data). False when the alpha data failed to decode: the whole chunk is
  // then dropped.
  bool DecodeAlpha(bool present, const uint8_t* data, uint32_t size);
  // Decodes the main data of one chunk; false on failure (its pictures are
  // then not taken).
  bool DecodeMain(const uint8_t* data, uint32_t size);
  // One chunk of the packet `tag` describes: the alpha step, then the main
  // data (null when the chunk could not be had). With alpha active, the alpha
  // data is decoded on the alpha thread while the main data is decoded here.
  // False when the chunk yields no pictures: no main data, or the main or the
  // alpha data failed (then the main decoder has still taken the main data,
  // keeping its references). libvpx holds no pictures back: the chunk's
  // pictures take `tag`.
  bool DecodeChunk(const PictureTag& tag, bool alphaPresent, const uint8_t* alpha,
                   uint32_t alphaSize, const uint8_t* data, uint32_t size);
  bool DecodeChunk(bool alphaPresent, const uint8_t* alpha, uint32_t alphaSize, const uint8_t* data,
                   uint32_t size) {
    return DecodeChunk(PictureTag{}, alphaPresent, alpha, alphaSize, data, size);
  }
  // libvpx holds no pictures back: there is nothing to drain.
  bool HoldsPictures() const { return false; }
  bool Drain() { return true; }
  // A seek: libvpx holds no pictures of the old position.
  void Flush() {}
  // The timestamp of the chunk that failed last.
  int64_t FailureTime() const { return m_tag.timestamp; }
  // Whether pictures are decoded into the frame buffers (VP9 only).
  bool DecodesInPlace() const { return m_inPlace; }
  // Whether the last frame given to DecodeMain was a key frame.
  bool LastFrameWasKeyFrame();
  bool IsAlphaActive() const { return m_alpha.IsActive(); }
  // How many decoded pictures TakePictures dropped as of a format that no
  // path converts.
  uint32_t UnconvertiblePictures() const { return m_unconvertible; }
  // The codec of the alpha decoder, None while alpha is not active.
  VideoCodec GetAlphaCodec() const {
    return m_alpha.IsActive() ? m_alphaCodecKind : VideoCodec::None;
  }

  // Hands every picture of the last decoded chunk that `admit(PictureTag)`
  // lets through to `deliver(YuvFrame*)`, its timestamp set from the tag:
  // in place when it (and its alpha picture) lies in the frame buffers,
  // else copied into a frame from `acquire(YuvFrame::Geometry)` (null: that
  // picture is dropped). Only 8-bit 4:2:0 and 4:4:4 pictures are handed on
  // in place; the others are reduced to 8 bits on the copy (ReducePicture).
  // Pictures that cannot be reduced are dropped and counted
  // (UnconvertiblePictures). Returns the number delivered.
  template <class Admit, class Acquire, class Deliver>
  int TakePictures(Admit&& admit, Acquire&& acquire, Deliver&& deliver) {
    int delivered = 0;
    vpx_codec_iter_t iterator = nullptr;
    while (const vpx_image_t* image =
               m_ready ? vpx_codec_get_frame(&m_codec, &iterator) : nullptr) {
      const vpx_image_t* alpha = m_alpha.IsActive() ? NextAlphaImage() : nullptr;
      const PictureTag tag{m_tag.timestamp, m_tag.preroll, LastFrameWasKeyFrame()};
      if (!admit(tag)) continue;
      YuvFrame::Geometry geometry;
      if (!GeometryOf(*image, &geometry)) {
        ++m_unconvertible;
        continue;
      }
      YuvFrame* frame = m_inPlace ? m_frameBuffers->Wrap(*image, alpha, geometry) : nullptr;
      if (frame == nullptr) {
        frame = acquire(geometry);
        if (frame == nullptr) continue;
        CopyPicture(*image, alpha, *frame);
      }
      frame->timestamp = tag.timestamp;
      deliver(frame);
      ++delivered;
    }
    return delivered;
  }
  // Every picture, whatever its tag.
  template <class Acquire, class Deliver>
  int TakePictures(Acquire&& acquire, Deliver&& deliver) {
    return TakePictures([](const PictureTag&) { return true; }, acquire, deliver);
  }

  // The frame layout for an image (see ReducedGeometry); false for formats
  // that are not converted.
  bool GeometryOf(const vpx_image_t& image, YuvFrame::Geometry* geometry) const;
  // Copies the image, reduced to 8 bits and widened where ReducePicture says
  // (and the alpha image when it matches the picture's size, else opaque
  // alpha) into `frame`, which has the image's geometry.
  static void CopyPicture(const vpx_image_t& image, const vpx_image_t* alpha, YuvFrame& frame);

 private:
  const vpx_image_t* NextAlphaImage();
  // Records a failed alpha frame; returns `decoded`.
  bool NoteAlpha(bool decoded);
  bool DecodeBoth(bool alphaPresent, const uint8_t* alpha, uint32_t alphaSize, const uint8_t* data,
                  uint32_t size);
  void OpenAlpha(const uint8_t* data, uint32_t size);
  void InitMain();
  void InitAlpha(bool rowThreads);
  // Before a chunk: at a key frame, a new decoder when the count or the row
  // threading changes.
  void AdaptThreads(const uint8_t* data, uint32_t size, const uint8_t* alpha, uint32_t alphaSize);
  // The activation rules: whether this chunk's alpha data is to be decoded.
  bool AlphaApplies(bool present, const uint8_t* data, uint32_t size);

  VideoCodec m_trackCodec;
  VpxFrameBuffers* m_frameBuffers;  // Borrowed: owned by the VpxDecoder.
  bool m_inPlace = false;           // the main decoder uses m_frameBuffers
  VideoCodec m_alphaCodecKind = VideoCodec::None;
  vpx_codec_ctx_t m_codec{};
  vpx_codec_ctx_t m_alphaCodec{};
  VpxAlphaThread m_alphaThread;  // decodes into m_alphaCodec
  VpxThreadCount m_threadCount;
  uint32_t m_threads;           // of m_codec
  uint32_t m_alphaThreads = 0;  // of m_alphaCodec
  bool m_rowThreads = false;    // of m_codec
  bool m_alphaRowThreads = false;
  bool m_open = false;
  // A frame failed since the decoder's last key frame: it is replaced at the next.
  bool m_mainFailed = false;
  bool m_alphaFailed = false;
  AlphaActivation m_alpha;
  uint32_t m_unconvertible = 0;
  PictureTag m_tag;      // of the last chunk
  bool m_ready = false;  // the last chunk decoded: its pictures may be taken
};

// Dav1dPictureDecoder: the dav1d side of Dav1dDecoder's decode thread. It owns
// the main picture decoder and the optional alpha decoder, applies the alpha
// activation rules, and hands decoded pictures on as YuvFrames: 8-bit 4:2:0
// and 4:4:4 pictures in the picture buffers they were decoded into, others
// copied (other layouts, monochrome and bit depths reduced to 8-bit 4:2:0 or
// 4:4:4 on the copy, see ReducePicture.h). Used by one thread at a time; not
// copyable.
//
// dav1d runs with VpxPictureDecoder::DecoderThreads() threads (the VP9 count)
// and a frame delay of 1, so each temporal unit's picture comes out of the
// chunk that carries it, as with libvpx: a picture takes its packet's
// timestamp and a seek leaves no pictures of the old position inside the
// decoder.
//
// Alpha activation: the alpha decoder is made only when the very first chunk
// seen carries alpha data; a stream whose first chunk has none is decoded
// without alpha throughout. The alpha data is decoded with the codec it is
// coded in, taken from the first alpha frame: AV1 when it holds an AV1
// sequence header (decoded with a second dav1d context), else VP9 when libvpx
// parses it as VP9, else VP8. The alpha data is decoded on an alpha thread
// (Dav1dAlphaThread) while the main data is decoded here.
#pragma once

#include <dav1d/dav1d.h>
#include <vpx/vpx_decoder.h>

#include <cstdint>

#include "decode/AlphaActivation.h"
#include "decode/Dav1dAlphaThread.h"
#include "decode/Dav1dPictureBuffers.h"
#include "decode/ReducePicture.h"
#include "media/Metadata.h"

class Dav1dPictureDecoder {
 public:
  // With `buffers`, both dav1d contexts decode into them and 8-bit 4:2:0 and
  // 4:4:4 pictures are handed on in place; the store must outlive this object
  // and the frames it hands out. Without, dav1d allocates and every picture
  // is copied.
  explicit Dav1dPictureDecoder(Dav1dPictureBuffers* buffers = nullptr) : m_buffers(buffers) {}
  ~Dav1dPictureDecoder() { Close(); }
  Dav1dPictureDecoder(const Dav1dPictureDecoder&) = delete;
  Dav1dPictureDecoder& operator=(const Dav1dPictureDecoder&) = delete;

  // Opens the main decoder. A failed open is not reported: every decode then
  // fails.
  void Open();
  // Closes the decoders and drops pictures not yet taken.
  void Close();

  // One chunk: the alpha step, then the main data (null when the chunk could
  // not be had). False when the chunk yields no pictures: no main data, or
  // the main or the alpha data failed (the main decoder has still taken the
  // main data, keeping its references).
  bool DecodeChunk(bool alphaPresent, const uint8_t* alpha, uint32_t alphaSize,
                   const uint8_t* data, uint32_t size);
  // Whether the last picture decoded was a key frame.
  bool LastFrameWasKeyFrame() const { return m_lastWasKey; }
  bool IsAlphaActive() const { return m_alpha.IsActive(); }
  // The codec of the alpha decoder, None while alpha is not active.
  VideoCodec GetAlphaCodec() const { return m_alpha.IsActive() ? m_alphaCodec : VideoCodec::None; }

  // Hands every picture of the last decoded chunk to `deliver(YuvFrame*)`:
  // in place when it (and an AV1 alpha picture) lies in the picture buffers,
  // else copied into a frame from `acquire(YuvFrame::Geometry)` (null: that
  // picture is dropped). Pictures of a format no path converts are dropped.
  // Returns the number delivered.
  template <class Acquire, class Deliver>
  int TakePictures(Acquire&& acquire, Deliver&& deliver) {
    int delivered = 0;
    for (uint32_t i = 0; i < m_pictures.count; ++i) {
      Dav1dPicture& picture = m_pictures.items[i];
      Dav1dPicture* alpha = i < m_alphaPictures.count ? &m_alphaPictures.items[i] : nullptr;
      const vpx_image_t* vpxAlpha = m_alpha.IsActive() && m_alphaCodec != VideoCodec::AV1
                                        ? NextVpxAlphaImage(i == 0)
                                        : nullptr;
      YuvFrame::Geometry geometry;
      if (!ReducedGeometry(PictureOf(picture), m_alpha.IsActive(), &geometry)) continue;
      YuvFrame* frame = m_buffers != nullptr && vpxAlpha == nullptr
                            ? m_buffers->Wrap(picture, alpha, geometry)
                            : nullptr;
      if (frame == nullptr) {
        frame = acquire(geometry);
        if (frame == nullptr) continue;
        CopyPicture(picture, AlphaPlanes(alpha, vpxAlpha), *frame);
      }
      deliver(frame);
      ++delivered;
    }
    DropPictures();
    return delivered;
  }

  // A dav1d picture as plain planes.
  static PlanarPicture PictureOf(const Dav1dPicture& picture);
  // Copies the picture, reduced to 8 bits and widened where ReducePicture
  // says, and plane 0 of `alpha` when it has the picture's size (else opaque
  // alpha) into `frame`, which has the picture's geometry.
  static void CopyPicture(const Dav1dPicture& picture, const PlanarPicture* alpha,
                          YuvFrame& frame);

 private:
  // The pictures one chunk yields (one, with a frame delay of 1).
  struct Pictures {
    static constexpr uint32_t kCapacity = 4;
    Dav1dPicture items[kCapacity];
    uint32_t count = 0;
    void Add(Dav1dPicture& picture);  // takes the reference; dropped when full
    void Clear();  // drops the references still held (Wrap takes some over)
  };
  // The alpha picture's planes for CopyPicture (m_alphaPlanes), or null.
  const PlanarPicture* AlphaPlanes(const Dav1dPicture* alpha, const vpx_image_t* vpxAlpha);
  const vpx_image_t* NextVpxAlphaImage(bool first);
  Dav1dContext* OpenContext();
  bool Decode(Dav1dContext* context, const uint8_t* data, uint32_t size, Pictures& out);
  void OpenAlpha(const uint8_t* data, uint32_t size);
  bool AlphaApplies(bool present, const uint8_t* data, uint32_t size);
  bool DecodeAlpha(const uint8_t* data, uint32_t size);
  // DecodeAlpha as the alpha thread's job, `self` being this decoder.
  static bool AlphaJob(void* self, const uint8_t* data, uint32_t size);
  void DropPictures();
  // Records whether the last picture of m_pictures (not empty) is a key frame.
  void NoteKeyFrame();

  Dav1dPictureBuffers* m_buffers;  // Borrowed: owned by the Dav1dDecoder.
  Dav1dContext* m_context = nullptr;
  Dav1dContext* m_alphaContext = nullptr;  // AV1 alpha
  vpx_codec_ctx_t m_vpxAlpha{};            // VP8 or VP9 alpha
  vpx_codec_iter_t m_vpxIterator = nullptr;
  bool m_vpxAlphaOpen = false;
  Pictures m_pictures;
  Pictures m_alphaPictures;
  PlanarPicture m_alphaPlanes{};
  Dav1dAlphaThread m_alphaThread;  // runs DecodeAlpha beside the main decode
  VideoCodec m_alphaCodec = VideoCodec::None;
  bool m_open = false;
  AlphaActivation m_alpha;
  bool m_lastWasKey = false;
};

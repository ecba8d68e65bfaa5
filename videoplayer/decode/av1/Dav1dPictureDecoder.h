// Dav1dPictureDecoder: the dav1d side of Dav1dDecoder's decode thread. It owns
// the main picture decoder and the optional alpha decoder, applies the alpha
// activation rules, and hands decoded pictures on as YuvFrames: 8-bit 4:2:0
// and 4:4:4 pictures in the picture buffers they were decoded into, others
// copied (other layouts, monochrome and bit depths reduced to 8-bit 4:2:0 or
// 4:4:4 on the copy, see ReducePicture.h). Used by one thread at a time; not
// copyable.
//
// dav1d runs with VpxCodecs::DecoderThreads() threads (the VP9
// count, unless Dav1dThreading says otherwise) and by default one picture at
// a time: each chunk's picture comes out of that chunk (see FrameDelay for
// why). With a frame delay above 1 (frame threading, for a stream without
// alpha) several pictures are decoded at once, so a picture may come out of
// a later chunk than the one that carries it. Each picture therefore takes
// the PictureTag of its own chunk, which dav1d carries with the data (the
// timestamp as the data's timestamp, the preroll flag as its user data);
// Drain() takes the pictures still held (when the packets run out) and
// Flush() drops them (at a seek). A stream with alpha always runs with a
// frame delay of 1, so that each chunk's picture comes out beside its alpha
// picture.
//
// Alpha activation: the alpha decoder is made only when the very first chunk
// seen carries alpha data; a stream whose first chunk has none is decoded
// without alpha throughout. The alpha data is decoded with the codec it is
// coded in, taken from the first alpha frame: AV1 when it holds an AV1
// sequence header (decoded with a second dav1d context), else VP9 when libvpx
// parses it as VP9, else VP8. The alpha data is decoded on an alpha thread
// (Dav1dAlphaThread) while the main data is decoded here.
#pragma once

#include <cstdint>
#include <dav1d/dav1d.h>
#include <vpx/vpx_decoder.h>

#include "decode/av1/Dav1dAlphaThread.h"
#include "decode/av1/Dav1dPictureBuffers.h"
#include "decode/convert/ReducePicture.h"
#include "decode/video/AlphaActivation.h"
#include "decode/video/PictureTag.h"
#include "media/Metadata.h"

// How dav1d runs: 0 threads are VpxCodecs::DecoderThreads(); a frame
// delay of 0 is the default (1, see FrameDelay), 1 holds no pictures back,
// more is frame threading (dav1d holds at most one picture per thread, and
// 8 at most here).
struct Dav1dThreading {
  int threads = 0;
  int maxFrameDelay = 0;
};

class Dav1dPictureDecoder {
 public:
  // With `buffers`, both dav1d contexts decode into them and 8-bit 4:2:0 and
  // 4:4:4 pictures are handed on in place; the store must outlive this object
  // and the frames it hands out. Without, dav1d allocates and every picture
  // is copied.
  explicit Dav1dPictureDecoder(Dav1dPictureBuffers* buffers = nullptr,
                               Dav1dThreading threading = Dav1dThreading{})
      : m_buffers(buffers), m_threading(threading) {}
  ~Dav1dPictureDecoder() { Close(); }
  Dav1dPictureDecoder(const Dav1dPictureDecoder&) = delete;
  Dav1dPictureDecoder& operator=(const Dav1dPictureDecoder&) = delete;

  // Readies the decoder; the main decoder itself is opened by the first
  // chunk, which decides its frame delay (alpha or not). A failed open is
  // not reported: every decode then fails.
  void Open();
  // Closes the decoders and drops pictures not yet taken.
  void Close();

  // One chunk of the packet `tag` describes: the alpha step, then the main
  // data (null when the chunk could not be had). The pictures that came out
  // (of this chunk, or with frame threading of earlier ones) wait for
  // TakePictures. False when something failed: no main data, the main data,
  // a picture dav1d was still decoding (which is then lost), or the alpha
  // data (this chunk then yields no picture; the main decoder has still taken
  // the main data, keeping its references).
  bool DecodeChunk(const PictureTag& tag, bool alphaPresent, const uint8_t* alpha,
                   uint32_t alphaSize, const uint8_t* data, uint32_t size);
  bool DecodeChunk(bool alphaPresent, const uint8_t* alpha, uint32_t alphaSize, const uint8_t* data,
                   uint32_t size) {
    return DecodeChunk(PictureTag{}, alphaPresent, alpha, alphaSize, data, size);
  }
  // Whether dav1d may hold pictures back: main data went in since the last
  // Drain or Flush, and frame threading may be on.
  bool HoldsPictures() const { return m_mayHold; }
  // Waits for every picture dav1d still decodes (at the end of the packets,
  // or while none come), which then wait for TakePictures. False when one of
  // them failed. Decoding may go on afterwards.
  bool Drain();
  // A seek: drops every picture of the old position, taken or held.
  void Flush();
  // The timestamp of the packet whose decode failed last.
  int64_t FailureTime() const { return m_failureTime; }
  bool IsAlphaActive() const { return m_alpha.IsActive(); }
  // The codec of the alpha decoder, None while alpha is not active.
  VideoCodec GetAlphaCodec() const { return m_alpha.IsActive() ? m_alphaCodec : VideoCodec::None; }

  // Hands every picture that came out that `admit(PictureTag)` lets through
  // to `deliver(YuvFrame*)`, its timestamp set from the tag: in place when it
  // (and an AV1 alpha picture) lies in the picture buffers, else copied into
  // a frame from `acquire(YuvFrame::Geometry)` (null: that picture is
  // dropped). Pictures of a format no path converts are dropped. Returns the
  // number delivered.
  template <class Admit, class Acquire, class Deliver>
  int TakePictures(Admit&& admit, Acquire&& acquire, Deliver&& deliver) {
    int delivered = 0;
    for (uint32_t i = 0; i < m_pictures.count; ++i) {
      Dav1dPicture& picture = m_pictures.items[i];
      Dav1dPicture* alpha = i < m_alphaPictures.count ? &m_alphaPictures.items[i] : nullptr;
      const vpx_image_t* vpxAlpha = m_alpha.IsActive() && m_alphaCodec != VideoCodec::AV1
                                        ? NextVpxAlphaImage(i == 0)
                                        : nullptr;
      const PictureTag tag = TagOf(picture);
      if (!admit(tag)) continue;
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
      frame->timestamp = tag.timestamp;
      deliver(frame);
      ++delivered;
    }
    DropPictures();
    return delivered;
  }
  // Every picture, whatever its tag.
  template <class Acquire, class Deliver>
  int TakePictures(Acquire&& acquire, Deliver&& deliver) {
    return TakePictures([](const PictureTag&) { return true; }, acquire, deliver);
  }

  // The tag a picture carries from its chunk.
  static PictureTag TagOf(const Dav1dPicture& picture);
  // The frame delay `threading` asks for (its default resolved).
  static int FrameDelay(const Dav1dThreading& threading);
  // A dav1d picture as plain planes.
  static PlanarPicture PictureOf(const Dav1dPicture& picture);
  // Copies the picture, reduced to 8 bits and widened where ReducePicture
  // says, and plane 0 of `alpha` when it has the picture's size (else opaque
  // alpha) into `frame`, which has the picture's geometry.
  static void CopyPicture(const Dav1dPicture& picture, const PlanarPicture* alpha, YuvFrame& frame);

 private:
  // The pictures that came out and wait for TakePictures: one per chunk
  // with a frame delay of 1, and at the end of the packets every picture
  // dav1d held (its frame delay is at most 8).
  struct Pictures {
    static constexpr uint32_t kCapacity = 16;
    Dav1dPicture items[kCapacity];
    uint32_t count = 0;
    void Add(Dav1dPicture& picture);  // takes the reference; dropped when full
    void Clear();                     // drops the references still held (Wrap takes some over)
  };
  // The alpha picture's planes for CopyPicture (m_alphaPlanes), or null.
  const PlanarPicture* AlphaPlanes(const Dav1dPicture* alpha, const vpx_image_t* vpxAlpha);
  const vpx_image_t* NextVpxAlphaImage(bool first);
  Dav1dContext* OpenContext(int maxFrameDelay);
  // Sends one chunk and takes what comes out; false on any failure.
  bool Decode(Dav1dContext* context, const PictureTag& tag, const uint8_t* data, uint32_t size,
              Pictures& out);
  // One dav1d_get_picture into `out`: false on a failed picture (its time
  // goes to m_failureTime); `*none` when no picture was ready.
  bool GetPicture(Dav1dContext* context, Pictures& out, bool* none);
  void OpenAlpha(const uint8_t* data, uint32_t size);
  bool AlphaApplies(bool present, const uint8_t* data, uint32_t size);
  bool DecodeAlpha(const uint8_t* data, uint32_t size);
  // DecodeAlpha as the alpha thread's job, `self` being this decoder.
  static bool AlphaJob(void* self, const uint8_t* data, uint32_t size);
  void DropPictures();

  Dav1dPictureBuffers* m_buffers;    // Borrowed: owned by the Dav1dDecoder.
  const Dav1dThreading m_threading;  // the frame delay for a stream without alpha
  Dav1dContext* m_context = nullptr;
  bool m_contextMade = false;              // the first chunk made (or failed to make) m_context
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
  int64_t m_failureTime = 0;
  bool m_framesThreaded = false;  // m_context holds pictures back
  bool m_mayHold = false;
};

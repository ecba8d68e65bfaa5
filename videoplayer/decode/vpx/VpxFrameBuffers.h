// VpxFrameBuffers: the picture memory libvpx's VP9 decoder decodes into,
// handed to it through its frame-buffer callbacks, so that a decoded picture
// goes to the conversion thread as it is, without a copy.
//
// Each buffer is one tracked block (tag "VpxDecoder::FrameBuffer"): a YuvFrame
// header followed by the bytes libvpx asked for. Wrap() points the header's
// planes and strides at a decoded image in that buffer (and, for a picture
// with alpha, at the alpha decoder's image in another buffer) and hands the
// header out as the picture's YuvFrame. A buffer is busy while libvpx holds it (from
// its get to its release callback) or while its YuvFrame is out (from Wrap to
// Return); only a buffer that is neither is given to libvpx again, so libvpx
// never writes into a picture the conversion still reads, and the conversion
// never sees a buffer libvpx is writing.
//
// Buffers are reused for requests they are large enough for and freed only
// when a larger request replaces them or when the store is destroyed. The
// store must outlive the libvpx decoder it serves and every YuvFrame it handed
// out. Thread-safe (the owner's pool mutex guards it); not copyable.
#pragma once

#include <cstddef>
#include <vpx/vpx_frame_buffer.h>
#include <vpx/vpx_image.h>

#include "ZemMutex.h"
#include "decode/video/PictureBufferList.h"
#include "media/Metadata.h"

class VpxFrameBuffers {
 public:
  explicit VpxFrameBuffers(ZemMutex& poolMutex);
  ~VpxFrameBuffers();
  VpxFrameBuffers(const VpxFrameBuffers&) = delete;
  VpxFrameBuffers& operator=(const VpxFrameBuffers&) = delete;

  // libvpx's callbacks (vpx_codec_set_frame_buffer_functions), `self` being
  // the store. Get fails (-1) when no memory can be had; the decode then fails.
  static int Get(void* self, size_t minSize, vpx_codec_frame_buffer_t* buffer);
  static int Release(void* self, vpx_codec_frame_buffer_t* buffer);

  // The image's buffer as a YuvFrame of `geometry`; with alpha, its alpha
  // plane is plane 0 of `alpha`, which must lie in another of these buffers
  // (that buffer is then held by the frame too). Null when an image is not in
  // one of these buffers, has another size or layout (more than 8 bits, a
  // chroma layout other than the geometry's), or its buffer's YuvFrame is
  // already out (a picture shown twice): the caller then copies it.
  YuvFrame* Wrap(const vpx_image_t& image, const vpx_image_t* alpha,
                 const YuvFrame::Geometry& geometry);
  // False when `frame` is not one of these buffers' YuvFrames.
  bool Return(YuvFrame* frame);

  size_t BufferCount() const;

 private:
  struct Buffer;
  Buffer* Take_Locked(size_t minSize);
  // `priv` of an image, when it is one of these buffers and its frame is not out.
  Buffer* Available_Locked(void* priv) const;

  ZemMutex& m_poolMutex;
  PictureBufferList<Buffer> m_buffers;
};

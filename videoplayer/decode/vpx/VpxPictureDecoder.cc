#include "decode/vpx/VpxPictureDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vpx/vp8dx.h>

#include "decode/convert/ReducePicture.h"
#include "decode/vpx/Vp9FrameHeader.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Whether `data` starts a key frame of `codec`; its size in `info`.
bool IsKeyFrame(VideoCodec codec, const uint8_t* data, uint32_t size,
                vpx_codec_stream_info_t* info) {
  std::memset(info, 0, sizeof(*info));
  info->sz = sizeof(*info);
  return data != nullptr &&
         vpx_codec_peek_stream_info(VpxCodecs::InterfaceOf(codec), data, size, info) ==
             VPX_CODEC_OK &&
         info->is_kf != 0;
}

// Whether a VP9 decoder of `threads` threads that starts at this key frame
// is to split tiles into rows across them. Without it libvpx gives each
// thread whole tile columns, so a stream of fewer columns than threads
// leaves threads idle; with it libvpx keeps per-row working memory (at 4K
// about twice the decoder's whole footprint), which is spent only where the
// tiles cannot use the threads. A header that does not read keeps rows on.
bool WantsRowThreads(VideoCodec codec, uint32_t threads, const uint8_t* data, uint32_t size) {
  if (codec != VideoCodec::VP9 || threads <= 1) return false;
  const Vp9FrameHeader header = Vp9FrameHeader::Read(data, size);
  return header.kind != Vp9FrameHeader::Kind::Intra || header.TileColumns() < threads;
}

// Initialises `context` for `codec` with `threads` threads, VP9 with row
// threading when `rowThreads`. The results are not checked: a context that
// failed to initialise makes every vpx_codec_decode fail.
void InitDecoder(vpx_codec_ctx_t* context, VideoCodec codec, uint32_t threads, bool rowThreads) {
  vpx_codec_dec_cfg_t config{};
  config.threads = threads;
  vpx_codec_dec_init(context, VpxCodecs::InterfaceOf(codec), &config, 0);
  if (rowThreads) vpx_codec_control(context, VP9D_SET_ROW_MT, 1);
}

// One row with non-temporal stores: a picture is written once here and read
// once by the conversion thread, so keeping it out of the caches leaves them
// to libvpx's reference frames (measured: about 5 % more pictures per second
// on 1080p VP8).
void StreamRow(uint8_t* target, const uint8_t* source, size_t width) {
  size_t x = 0;
#ifdef __SSE2__
  for (; x < width && (reinterpret_cast<uintptr_t>(target + x) & 15) != 0; ++x) {
    target[x] = source[x];
  }
  for (; x + 64 <= width; x += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(target + x), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(target + x + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(target + x + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(target + x + 48), d);
  }
#endif
  std::memcpy(target + x, source + x, width - x);
}

// Copies `rows` rows of `width` bytes. Small planes are copied through the
// caches; they fit there anyway.
void CopyPlane(const uint8_t* source, int stride, uint8_t* target, uint32_t targetStride,
               uint32_t width, uint32_t rows) {
  constexpr size_t kStreamFrom = size_t{256} << 10;
  const bool stream = size_t{width} * rows >= kStreamFrom;
  for (uint32_t row = 0; row < rows; ++row) {
    uint8_t* to = target + size_t{row} * targetStride;
    const uint8_t* from = source + static_cast<ptrdiff_t>(row) * stride;
    if (stream) {
      StreamRow(to, from, width);
    } else {
      std::memcpy(to, from, width);
    }
  }
#ifdef __SSE2__
  // The stores are ordered before the frame is handed to the other thread.
  if (stream) _mm_sfence();
#endif
}

// The image as plain planes. libvpx keeps samples of more than 8 bits in
// 16-bit words (its stride still in bytes).
PlanarPicture PictureOf(const vpx_image_t& image) {
  PlanarPicture picture{};
  for (int plane = 0; plane < 3; ++plane) {
    picture.planes[plane] = image.planes[plane];
    picture.strides[plane] = image.stride[plane];
  }
  picture.width = image.d_w;
  picture.height = image.d_h;
  picture.chromaShiftX = image.x_chroma_shift;
  picture.chromaShiftY = image.y_chroma_shift;
  picture.wideSamples = (image.fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0;
  picture.bitDepth = picture.wideSamples ? image.bit_depth : 8;
  picture.monochrome = false;
  return picture;
}

// Whether the image has three separate planes (libvpx's decoders write no
// other kind, but the format says so).
bool IsPlanar(const vpx_image_t& image) {
  return (image.fmt & VPX_IMG_FMT_PLANAR) != 0 && image.fmt != VPX_IMG_FMT_NV12;
}

}  // namespace

void VpxPictureDecoder::Open() {
  if (m_open) return;
  // Until a key frame is read, as for a stream of one tile column.
  m_rowThreads = WantsRowThreads(m_trackCodec, m_threads, nullptr, 0);
  InitMain();
  m_open = true;
}

void VpxPictureDecoder::InitMain() {
  InitDecoder(&m_codec, m_trackCodec, m_threads, m_rowThreads);
  // VP8's decoder has no frame-buffer callbacks; it keeps the copy.
  m_inPlace = m_frameBuffers != nullptr && m_trackCodec == VideoCodec::VP9 &&
              vpx_codec_set_frame_buffer_functions(&m_codec, &VpxFrameBuffers::Get,
                                                   &VpxFrameBuffers::Release,
                                                   m_frameBuffers) == VPX_CODEC_OK;
}

void VpxPictureDecoder::InitAlpha(bool rowThreads) {
  m_alphaThreads = m_threads;
  m_alphaRowThreads = rowThreads;
  InitDecoder(&m_alphaCodec, m_alphaCodecKind, m_alphaThreads, m_alphaRowThreads);
  if (m_inPlace && m_alphaCodecKind == VideoCodec::VP9) {
    // Alpha pictures in the same buffers let a picture with alpha go on
    // uncopied too; if this fails, such pictures are copied.
    vpx_codec_set_frame_buffer_functions(&m_alphaCodec, &VpxFrameBuffers::Get,
                                         &VpxFrameBuffers::Release, m_frameBuffers);
  }
}

// A new libvpx decoder can start only at a key frame: its references are all
// in the frame. The alpha decoder follows when its own data is a key frame
// too. Buffers libvpx let go of stay busy while their pictures are out.
// A decoder that failed a frame since its last key frame is replaced too
// (see the header: a row-threaded VP9 decoder never recovers by itself), as
// is one whose row threading the key frame's tile columns change.
void VpxPictureDecoder::AdaptThreads(const uint8_t* data, uint32_t size, const uint8_t* alpha,
                                     uint32_t alphaSize) {
  vpx_codec_stream_info_t info;
  if (!m_open || !IsKeyFrame(m_trackCodec, data, size, &info)) return;
  const uint32_t threads = m_threadCount.AtKeyFrame(info.w, info.h);
  const bool rowThreads = WantsRowThreads(m_trackCodec, threads, data, size);
  if (threads != m_threads || rowThreads != m_rowThreads || m_mainFailed) {
    m_threads = threads;
    m_rowThreads = rowThreads;
    m_mainFailed = false;
    vpx_codec_destroy(&m_codec);
    InitMain();
  }
  if (!m_alpha.IsActive()) return;
  const bool alphaRows = WantsRowThreads(m_alphaCodecKind, m_threads, alpha, alphaSize);
  if ((m_alphaThreads != m_threads || alphaRows != m_alphaRowThreads || m_alphaFailed) &&
      IsKeyFrame(m_alphaCodecKind, alpha, alphaSize, &info)) {
    m_alphaFailed = false;
    vpx_codec_destroy(&m_alphaCodec);
    InitAlpha(alphaRows);
  }
}

void VpxPictureDecoder::Close() {
  m_alphaThread.Stop();
  if (m_open) vpx_codec_destroy(&m_codec);
  if (m_alpha.IsActive()) vpx_codec_destroy(&m_alphaCodec);
  m_open = false;
  m_inPlace = false;
  m_alpha.Deactivate();
}

void VpxPictureDecoder::OpenAlpha(const uint8_t* data, uint32_t size) {
  m_alphaCodecKind = m_trackCodec;
  if (!VpxCodecs::ParsesAs(m_trackCodec, data, size) &&
      VpxCodecs::ParsesAs(VideoCodec::VP8, data, size)) {
    m_alphaCodecKind = VideoCodec::VP8;
  }
  InitAlpha(WantsRowThreads(m_alphaCodecKind, m_threads, data, size));
  m_alphaThread.Start(&m_alphaCodec);  // without a thread, alpha is decoded inline
}

bool VpxPictureDecoder::AlphaApplies(bool present, const uint8_t* data, uint32_t size) {
  return m_alpha.Applies(present, [&] { OpenAlpha(data, size); });
}

bool VpxPictureDecoder::DecodeAlpha(bool present, const uint8_t* data, uint32_t size) {
  if (!AlphaApplies(present, data, size)) return true;
  return NoteAlpha(vpx_codec_decode(&m_alphaCodec, data, size, nullptr, 0) == VPX_CODEC_OK);
}

bool VpxPictureDecoder::NoteAlpha(bool decoded) {
  if (!decoded) m_alphaFailed = true;
  return decoded;
}

bool VpxPictureDecoder::DecodeChunk(const PictureTag& tag, bool alphaPresent, const uint8_t* alpha,
                                    uint32_t alphaSize, const uint8_t* data, uint32_t size) {
  m_tag = tag;
  m_ready = DecodeBoth(alphaPresent, alpha, alphaSize, data, size);
  return m_ready;
}

bool VpxPictureDecoder::DecodeBoth(bool alphaPresent, const uint8_t* alpha, uint32_t alphaSize,
                                   const uint8_t* data, uint32_t size) {
  if (data == nullptr) {
    // The alpha step happens even for a chunk that cannot be had.
    DecodeAlpha(alphaPresent, alpha, alphaSize);
    return false;
  }
  AdaptThreads(data, size, alphaPresent ? alpha : nullptr, alphaSize);
  if (!AlphaApplies(alphaPresent, alpha, alphaSize)) return DecodeMain(data, size);
  if (!m_alphaThread.IsRunning()) {
    return NoteAlpha(vpx_codec_decode(&m_alphaCodec, alpha, alphaSize, nullptr, 0) ==
                     VPX_CODEC_OK) &&
           DecodeMain(data, size);
  }
  m_alphaThread.Begin(alpha, alphaSize);
  const bool mainDecoded = DecodeMain(data, size);
  const bool alphaDecoded = NoteAlpha(m_alphaThread.Finish());
  return mainDecoded && alphaDecoded;
}

bool VpxPictureDecoder::DecodeMain(const uint8_t* data, uint32_t size) {
  m_ready = vpx_codec_decode(&m_codec, data, size, nullptr, 0) == VPX_CODEC_OK;
  if (!m_ready) m_mainFailed = true;
  return m_ready;
}

bool VpxPictureDecoder::LastFrameWasKeyFrame() {
  vpx_codec_stream_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.sz = sizeof(info);
  if (vpx_codec_get_stream_info(&m_codec, &info) != VPX_CODEC_OK) return false;
  return info.is_kf != 0;
}

const vpx_image_t* VpxPictureDecoder::NextAlphaImage() {
  vpx_codec_iter_t iterator = nullptr;
  return vpx_codec_get_frame(&m_alphaCodec, &iterator);
}

bool VpxPictureDecoder::GeometryOf(const vpx_image_t& image, YuvFrame::Geometry* geometry) const {
  return IsPlanar(image) && ReducedGeometry(PictureOf(image), m_alpha.IsActive(), geometry);
}

void VpxPictureDecoder::CopyPicture(const vpx_image_t& image, const vpx_image_t* alpha,
                                    YuvFrame& frame) {
  const PlanarPicture picture = PictureOf(image);
  if (IsConvertedDirectly(picture)) {
    CopyPlane(image.planes[VPX_PLANE_Y], image.stride[VPX_PLANE_Y], frame.planeY, frame.strideY,
              frame.width, frame.height);
    // The frame's chroma planes have the size of libvpx's: rounded up.
    CopyPlane(image.planes[VPX_PLANE_U], image.stride[VPX_PLANE_U], frame.planeU, frame.strideC,
              frame.ChromaWidth(), frame.ChromaHeight());
    CopyPlane(image.planes[VPX_PLANE_V], image.stride[VPX_PLANE_V], frame.planeV, frame.strideC,
              frame.ChromaWidth(), frame.ChromaHeight());
  } else {
    ReducePicture(picture, frame);
  }
  if (frame.planeA == nullptr) return;
  YuvFrame::Geometry alphaGeometry{};
  const bool alphaFits = alpha != nullptr && IsPlanar(*alpha) &&
                         ReducedGeometry(PictureOf(*alpha), false, &alphaGeometry) &&
                         alpha->d_w == frame.width && alpha->d_h == frame.height;
  if (!alphaFits) {
    // No alpha picture (or one of another size): opaque rather than stale.
    for (uint32_t row = 0; row < frame.height; ++row) {
      std::memset(frame.planeA + size_t{row} * frame.strideA, 255, frame.width);
    }
  } else if ((alpha->fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0) {
    ReducePlane(alpha->planes[VPX_PLANE_Y], alpha->stride[VPX_PLANE_Y], alpha->bit_depth, true,
                frame.planeA, frame.strideA, frame.width, frame.height);
  } else {
    CopyPlane(alpha->planes[VPX_PLANE_Y], alpha->stride[VPX_PLANE_Y], frame.planeA, frame.strideA,
              frame.width, frame.height);
  }
}

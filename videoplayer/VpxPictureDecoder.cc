#include "VpxPictureDecoder.h"

#include <vpx/vp8dx.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

vpx_codec_iface_t* InterfaceOf(VideoCodec codec) {
  return codec == VideoCodec::VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
}

// Whether `data` starts a frame that `codec`'s decoder recognises.
bool ParsesAs(VideoCodec codec, const uint8_t* data, uint32_t size) {
  vpx_codec_stream_info_t info;
  info.sz = sizeof(info);
  return vpx_codec_peek_stream_info(InterfaceOf(codec), data, size, &info) == VPX_CODEC_OK;
}

// Initialises `context` for `codec` with DecoderThreads() threads; VP9 then
// also splits each tile into rows across them (a stream of a single tile
// column gets no parallelism otherwise). The results are not checked: a
// context that failed to initialise makes every vpx_codec_decode fail.
void InitDecoder(vpx_codec_ctx_t* context, VideoCodec codec) {
  vpx_codec_dec_cfg_t config{};
  config.threads = VpxPictureDecoder::DecoderThreads();
  vpx_codec_dec_init(context, InterfaceOf(codec), &config, 0);
  if (codec == VideoCodec::VP9 && config.threads > 1) {
    vpx_codec_control(context, VP9D_SET_ROW_MT, 1);
  }
}

void CopyPlane(const uint8_t* source, int stride, uint8_t* target, uint32_t width,
               uint32_t rows) {
  for (uint32_t row = 0; row < rows; ++row) {
    std::memcpy(target + size_t{row} * width, source + static_cast<ptrdiff_t>(row) * stride, width);
  }
}

}  // namespace

uint32_t VpxPictureDecoder::DecoderThreads() {
  static const uint32_t threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  return threads;
}

void VpxPictureDecoder::Open() {
  if (m_open) return;
  InitDecoder(&m_codec, m_trackCodec);
  m_open = true;
  // VP8's decoder has no frame-buffer callbacks; it keeps the copy.
  m_inPlace = m_frameBuffers != nullptr && m_trackCodec == VideoCodec::VP9 &&
              vpx_codec_set_frame_buffer_functions(&m_codec, &VpxFrameBuffers::Get,
                                                   &VpxFrameBuffers::Release,
                                                   m_frameBuffers) == VPX_CODEC_OK;
}

void VpxPictureDecoder::Close() {
  if (m_open) vpx_codec_destroy(&m_codec);
  if (m_alphaActive) vpx_codec_destroy(&m_alphaCodec);
  m_open = false;
  m_inPlace = false;
  m_alphaActive = false;
}

void VpxPictureDecoder::OpenAlpha(const uint8_t* data, uint32_t size) {
  m_alphaCodecKind = m_trackCodec;
  if (!ParsesAs(m_trackCodec, data, size) && ParsesAs(VideoCodec::VP8, data, size)) {
    m_alphaCodecKind = VideoCodec::VP8;
  }
  InitDecoder(&m_alphaCodec, m_alphaCodecKind);
}

bool VpxPictureDecoder::DecodeAlpha(bool present, const uint8_t* data, uint32_t size) {
  if (!present) {
    m_firstChunkSeen = true;
    return true;
  }
  if (!m_firstChunkSeen) {
    OpenAlpha(data, size);
    m_alphaActive = true;
    m_firstChunkSeen = true;
  }
  if (!m_alphaActive) return true;  // alpha was not there from the start: ignored
  return vpx_codec_decode(&m_alphaCodec, data, size, nullptr, 0) == VPX_CODEC_OK;
}

bool VpxPictureDecoder::DecodeMain(const uint8_t* data, uint32_t size) {
  return vpx_codec_decode(&m_codec, data, size, nullptr, 0) == VPX_CODEC_OK;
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
  if ((image.fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0) return false;
  if (image.x_chroma_shift != image.y_chroma_shift || image.x_chroma_shift > 1) return false;
  if (image.d_w == 0 || image.d_h == 0) return false;
  *geometry = YuvFrame::Geometry{image.d_w, image.d_h, static_cast<int32_t>(image.x_chroma_shift),
                                 m_alphaActive};
  return true;
}

void VpxPictureDecoder::CopyPicture(const vpx_image_t& image, const vpx_image_t* alpha,
                                    YuvFrame& frame) {
  CopyPlane(image.planes[VPX_PLANE_Y], image.stride[VPX_PLANE_Y], frame.planeY, frame.width,
            frame.height);
  // The frame's chroma planes have the size of libvpx's: rounded up.
  CopyPlane(image.planes[VPX_PLANE_U], image.stride[VPX_PLANE_U], frame.planeU,
            frame.ChromaWidth(), frame.ChromaHeight());
  CopyPlane(image.planes[VPX_PLANE_V], image.stride[VPX_PLANE_V], frame.planeV,
            frame.ChromaWidth(), frame.ChromaHeight());
  if (frame.planeA == nullptr) return;
  const bool alphaFits = alpha != nullptr && (alpha->fmt & VPX_IMG_FMT_HIGHBITDEPTH) == 0 &&
                         alpha->d_w == frame.width && alpha->d_h == frame.height;
  if (alphaFits) {
    CopyPlane(alpha->planes[VPX_PLANE_Y], alpha->stride[VPX_PLANE_Y], frame.planeA, frame.width,
              frame.height);
  } else {
    // No alpha picture (or one of another size): opaque rather than stale.
    std::memset(frame.planeA, 255, size_t{frame.width} * frame.height);
  }
}

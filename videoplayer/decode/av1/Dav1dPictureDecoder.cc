#include "decode/av1/Dav1dPictureDecoder.h"

#include <algorithm>
#include <cstring>
#include <vpx/vp8dx.h>

#include "decode/video/VpxCodecs.h"

namespace {

// dav1d refuses larger pictures before allocating them (a damaged header
// could otherwise ask for gigabytes).
constexpr unsigned kFrameSizeLimit = 8192u * 8192u;
// Pictures in flight at most: the drain takes them all at once.
constexpr int kMostFrameDelay = 8;
// Bounds the send/receive loop of one chunk; dav1d needs one round per
// picture it holds back.
constexpr int kMaxSendRounds = 64;

// The user data of a preroll packet's data: pictures that carry it are
// preroll pictures. dav1d only counts references to it.
const uint8_t kPrerollMark = 1;
void KeepMark(const uint8_t* /*mark*/, void* /*cookie*/) {}

bool ParsesAsAv1(const uint8_t* data, uint32_t size) {
  Dav1dSequenceHeader header;
  return dav1d_parse_sequence_header(&header, data, size) == 0;
}

// Plane 0 of a libvpx image (its stride in bytes, wide samples as 16-bit words).
PlanarPicture LumaOf(const vpx_image_t& image) {
  PlanarPicture picture{};
  picture.planes[0] = image.planes[VPX_PLANE_Y];
  picture.strides[0] = image.stride[VPX_PLANE_Y];
  picture.width = image.d_w;
  picture.height = image.d_h;
  picture.wideSamples = (image.fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0;
  picture.bitDepth = picture.wideSamples ? image.bit_depth : 8;
  picture.monochrome = true;
  return picture;
}

void FillOpaque(YuvFrame& frame) {
  for (uint32_t row = 0; row < frame.height; ++row) {
    std::memset(frame.planeA + size_t{row} * frame.strideA, 255, frame.width);
  }
}

}  // namespace

void Dav1dPictureDecoder::Pictures::Add(Dav1dPicture& picture) {
  if (count < kCapacity) {
    items[count++] = picture;
  } else {
    dav1d_picture_unref(&picture);
  }
}

void Dav1dPictureDecoder::Pictures::Clear() {
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].ref != nullptr) dav1d_picture_unref(&items[i]);
  }
  count = 0;
}

Dav1dContext* Dav1dPictureDecoder::OpenContext(int maxFrameDelay) {
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads =
      m_threading.threads > 0 ? m_threading.threads : static_cast<int>(VpxCodecs::DecoderThreads());
  settings.max_frame_delay = std::min(maxFrameDelay, kMostFrameDelay);
  settings.all_layers = 0;  // the highest spatial layer only: one picture per unit
  settings.frame_size_limit = kFrameSizeLimit;
  settings.logger.callback = nullptr;  // errors are results, not log lines
  if (m_buffers != nullptr) settings.allocator = m_buffers->Allocator();
  Dav1dContext* context = nullptr;
  if (dav1d_open(&context, &settings) != 0) return nullptr;
  return context;
}

void Dav1dPictureDecoder::Open() { m_open = true; }

void Dav1dPictureDecoder::Close() {
  m_alphaThread.Stop();
  DropPictures();
  if (m_context != nullptr) dav1d_close(&m_context);
  if (m_alphaContext != nullptr) dav1d_close(&m_alphaContext);
  if (m_vpxAlphaOpen) vpx_codec_destroy(&m_vpxAlpha);
  m_vpxAlphaOpen = false;
  m_contextMade = false;
  m_framesThreaded = false;
  m_mayHold = false;
  m_open = false;
  m_alpha.Deactivate();
}

void Dav1dPictureDecoder::DropPictures() {
  m_pictures.Clear();
  m_alphaPictures.Clear();
}

bool Dav1dPictureDecoder::Decode(Dav1dContext* context, const PictureTag& tag, const uint8_t* data,
                                 uint32_t size, Pictures& out) {
  if (context == nullptr || size == 0) return false;
  Dav1dData in{};
  uint8_t* copy = dav1d_data_create(&in, size);
  if (copy == nullptr) return false;
  // A copy: dav1d may keep the data past this call, the packet may not.
  std::memcpy(copy, data, size);
  in.m.timestamp = tag.timestamp;
  if (tag.preroll && dav1d_data_wrap_user_data(&in, &kPrerollMark, &KeepMark, nullptr) != 0) {
    dav1d_data_unref(&in);
    return false;
  }
  // One picture is taken per send, as a second dav1d_get_picture without a
  // send in between waits for the frames in flight (it drains). dav1d
  // refuses data (EAGAIN) while a picture it has is not taken.
  bool ok = true;
  for (int round = 0; round < kMaxSendRounds; ++round) {
    const int sent = dav1d_send_data(context, &in);
    if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) {
      ok = false;
      break;
    }
    bool none = false;
    if (!GetPicture(context, out, &none)) ok = false;
    if (in.sz == 0) break;
  }
  ok = ok && in.sz == 0;
  dav1d_data_unref(&in);
  return ok;
}

bool Dav1dPictureDecoder::GetPicture(Dav1dContext* context, Pictures& out, bool* none) {
  Dav1dPicture picture{};
  const int got = dav1d_get_picture(context, &picture);
  *none = got == DAV1D_ERR(EAGAIN);
  if (got == 0) out.Add(picture);
  if (got == 0 || *none) return true;
  // A picture failed: dav1d keeps the data properties of its packet.
  Dav1dDataProps props{};
  if (dav1d_get_decode_error_data_props(context, &props) == 0) {
    if (props.timestamp != INT64_MIN) m_failureTime = props.timestamp;
    dav1d_data_props_unref(&props);
  }
  return false;
}

bool Dav1dPictureDecoder::Drain() {
  m_mayHold = false;
  if (m_context == nullptr) return true;
  // A call waits for the oldest frame in flight unless data was sent since
  // the call before; two empty answers in a row mean none is left.
  bool ok = true;
  int empty = 0;
  for (uint32_t call = 0; call < Pictures::kCapacity + 2 && empty < 2; ++call) {
    bool none = false;
    if (!GetPicture(m_context, m_pictures, &none)) ok = false;
    empty = none ? empty + 1 : 0;
  }
  return ok;
}

// The frames in flight are finished and dropped rather than cancelled with
// dav1d_flush, which would also drop the sequence header: a file whose key
// frames do not repeat it could then not be decoded after a seek.
void Dav1dPictureDecoder::Flush() {
  Drain();
  DropPictures();
}

int Dav1dPictureDecoder::FrameDelay(const Dav1dThreading& threading) {
  if (threading.maxFrameDelay > 0) return threading.maxFrameDelay;
  // One picture at a time by default: dav1d 1.0.0 (Debian 12's) can hang
  // for good in frame-threaded decoding of damaged data, every worker idle
  // while the decode thread waits inside dav1d for a frame in flight (found
  // by the controller fuzzers), and the decoder's destruction would then
  // wait for ever. Tile and filter threads are used either way.
  return 1;
}

PictureTag Dav1dPictureDecoder::TagOf(const Dav1dPicture& picture) {
  PictureTag tag;
  tag.timestamp = picture.m.timestamp;
  tag.preroll = picture.m.user_data.data == &kPrerollMark;
  tag.keyFrame =
      picture.frame_hdr != nullptr && picture.frame_hdr->frame_type == DAV1D_FRAME_TYPE_KEY;
  return tag;
}

void Dav1dPictureDecoder::OpenAlpha(const uint8_t* data, uint32_t size) {
  m_alphaCodec = VideoCodec::AV1;
  if (!ParsesAsAv1(data, size)) {
    if (VpxCodecs::ParsesAs(VideoCodec::VP9, data, size)) {
      m_alphaCodec = VideoCodec::VP9;
    } else if (VpxCodecs::ParsesAs(VideoCodec::VP8, data, size)) {
      m_alphaCodec = VideoCodec::VP8;
    }
  }
  if (m_alphaCodec == VideoCodec::AV1) m_alphaContext = OpenContext(1);
  if (m_alphaCodec != VideoCodec::AV1) {
    vpx_codec_dec_cfg_t config{};
    config.threads = VpxCodecs::DecoderThreads();
    m_vpxAlphaOpen = vpx_codec_dec_init(&m_vpxAlpha, VpxCodecs::InterfaceOf(m_alphaCodec), &config,
                                        0) == VPX_CODEC_OK;
  }
  m_alphaThread.Start(&Dav1dPictureDecoder::AlphaJob, this);  // without it, alpha runs inline
}

bool Dav1dPictureDecoder::AlphaApplies(bool present, const uint8_t* data, uint32_t size) {
  return m_alpha.Applies(present, [&] { OpenAlpha(data, size); });
}

bool Dav1dPictureDecoder::DecodeAlpha(const uint8_t* data, uint32_t size) {
  if (m_alphaCodec == VideoCodec::AV1) {
    return Decode(m_alphaContext, PictureTag{}, data, size, m_alphaPictures) &&
           m_alphaPictures.count != 0;
  }
  return m_vpxAlphaOpen && vpx_codec_decode(&m_vpxAlpha, data, size, nullptr, 0) == VPX_CODEC_OK;
}

bool Dav1dPictureDecoder::AlphaJob(void* self, const uint8_t* data, uint32_t size) {
  return static_cast<Dav1dPictureDecoder*>(self)->DecodeAlpha(data, size);
}

bool Dav1dPictureDecoder::DecodeChunk(const PictureTag& tag, bool alphaPresent,
                                      const uint8_t* alpha, uint32_t alphaSize, const uint8_t* data,
                                      uint32_t size) {
  DropPictures();  // pictures not taken are not shown later
  m_failureTime = tag.timestamp;
  const bool withAlpha = AlphaApplies(alphaPresent, alpha, alphaSize);
  if (m_open && !m_contextMade) {
    // Alpha pictures pair with their chunk's picture: no frame threading.
    const int delay = m_alpha.IsActive() ? 1 : FrameDelay(m_threading);
    m_context = OpenContext(delay);
    m_contextMade = true;
    m_framesThreaded = delay > 1;
  }
  // The alpha step happens even for a chunk that cannot be had.
  const bool parallel = withAlpha && data != nullptr && m_alphaThread.IsRunning();
  bool alphaDecoded = true;
  if (parallel) {
    m_alphaThread.Begin(alpha, alphaSize);
  } else if (withAlpha) {
    alphaDecoded = DecodeAlpha(alpha, alphaSize);
  }
  if (data == nullptr) return false;
  const bool mainDecoded = Decode(m_context, tag, data, size, m_pictures);
  m_mayHold = m_context != nullptr && m_framesThreaded;
  if (parallel) alphaDecoded = m_alphaThread.Finish();
  if (!alphaDecoded) DropPictures();
  return mainDecoded && alphaDecoded;
}

const vpx_image_t* Dav1dPictureDecoder::NextVpxAlphaImage(bool first) {
  if (!m_vpxAlphaOpen) return nullptr;
  if (first) m_vpxIterator = nullptr;
  return vpx_codec_get_frame(&m_vpxAlpha, &m_vpxIterator);
}

const PlanarPicture* Dav1dPictureDecoder::AlphaPlanes(const Dav1dPicture* alpha,
                                                      const vpx_image_t* vpxAlpha) {
  if (alpha != nullptr) {
    m_alphaPlanes = PictureOf(*alpha);
  } else if (vpxAlpha != nullptr) {
    m_alphaPlanes = LumaOf(*vpxAlpha);
  } else {
    return nullptr;
  }
  return &m_alphaPlanes;
}

PlanarPicture Dav1dPictureDecoder::PictureOf(const Dav1dPicture& picture) {
  PlanarPicture planes{};
  for (int plane = 0; plane < 3; ++plane) {
    planes.planes[plane] = static_cast<const uint8_t*>(picture.data[plane]);
    planes.strides[plane] = static_cast<int32_t>(picture.stride[plane == 0 ? 0 : 1]);
  }
  planes.width = static_cast<uint32_t>(picture.p.w);
  planes.height = static_cast<uint32_t>(picture.p.h);
  planes.chromaShiftX = picture.p.layout == DAV1D_PIXEL_LAYOUT_I444 ? 0 : 1;
  planes.chromaShiftY = picture.p.layout == DAV1D_PIXEL_LAYOUT_I420 ? 1 : 0;
  planes.bitDepth = static_cast<uint32_t>(picture.p.bpc);
  planes.wideSamples = picture.p.bpc > 8;
  planes.monochrome = picture.p.layout == DAV1D_PIXEL_LAYOUT_I400;
  return planes;
}

void Dav1dPictureDecoder::CopyPicture(const Dav1dPicture& picture, const PlanarPicture* alpha,
                                      YuvFrame& frame) {
  ReducePicture(PictureOf(picture), frame);
  if (frame.planeA == nullptr) return;
  if (alpha == nullptr || alpha->width != frame.width || alpha->height != frame.height ||
      alpha->bitDepth < 8 || alpha->bitDepth > 12) {
    FillOpaque(frame);  // no alpha picture (or one of another size): opaque rather than stale
    return;
  }
  ReducePlane(alpha->planes[0], alpha->strides[0], alpha->bitDepth, alpha->wideSamples,
              frame.planeA, frame.strideA, frame.width, frame.height);
}

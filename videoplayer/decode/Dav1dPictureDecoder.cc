/*
 * Turns a chunk of compressed data into held picture references, then into planes that can be
 * copied into frames. DecodeChunk drops leftovers, starts the alpha decode, runs the main decode
 * and joins the two results; the pictures wait in m_pictures and m_alphaPictures, or inside the
 * libvpx decoder, until they are taken or dropped. The alpha codec is settled once, from the data
 * that opens the alpha decoder. While an alpha job runs, the alpha decoder and m_alphaPictures
 * belong to the alpha thread.
 */
#include "decode/Dav1dPictureDecoder.h"

#include <vpx/vp8dx.h>

#include <cstring>

#include "decode/VpxPictureDecoder.h"

namespace {

// dav1d refuses larger pictures before allocating them (a damaged header
// could otherwise ask for gigabytes).
constexpr unsigned kFrameSizeLimit = 8192u * 8192u;
// Bounds the send/receive loop of one chunk; dav1d needs one round per
// picture it holds back.
constexpr int kMaxSendRounds = 64;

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

// Goes row by row because strideA may exceed the width; bytes behind each row stay untouched.
void FillOpaque(YuvFrame& frame) {
  for (uint32_t row = 0; row < frame.height; ++row) {
    std::memset(frame.planeA + size_t{row} * frame.strideA, 255, frame.width);
  }
}

}  // namespace

// The struct is copied without taking a new reference, so the caller must not unref its own copy
// afterwards.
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

Dav1dContext* Dav1dPictureDecoder::OpenContext() {
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = static_cast<int>(VpxPictureDecoder::DecoderThreads());
  settings.max_frame_delay = 1;
  settings.all_layers = 0;  // the highest spatial layer only: one picture per unit
  settings.frame_size_limit = kFrameSizeLimit;
  settings.logger.callback = nullptr;  // errors are results, not log lines
  if (m_buffers != nullptr) settings.allocator = m_buffers->Allocator();
  Dav1dContext* context = nullptr;
  if (dav1d_open(&context, &settings) != 0) return nullptr;
  return context;
}

void Dav1dPictureDecoder::Open() {
  if (m_open) return;
  m_context = OpenContext();
  // Set even when the context is null, so a failed open is not tried again until Close.
  m_open = true;
}

void Dav1dPictureDecoder::Close() {
  // The thread stops first: its job uses the alpha decoder and m_alphaPictures, which the next
  // lines tear down.
  m_alphaThread.Stop();
  DropPictures();
  if (m_context != nullptr) dav1d_close(&m_context);
  if (m_alphaContext != nullptr) dav1d_close(&m_alphaContext);
  if (m_vpxAlphaOpen) vpx_codec_destroy(&m_vpxAlpha);
  m_vpxAlphaOpen = false;
  m_open = false;
  m_alpha.Deactivate();
}

void Dav1dPictureDecoder::DropPictures() {
  m_pictures.Clear();
  m_alphaPictures.Clear();
}

bool Dav1dPictureDecoder::Decode(Dav1dContext* context, const uint8_t* data, uint32_t size,
                                 Pictures& out) {
  if (context == nullptr || size == 0) return false;
  Dav1dData in{};
  uint8_t* copy = dav1d_data_create(&in, size);
  if (copy == nullptr) return false;
  // A copy: dav1d may keep the data past this call, the packet may not.
  std::memcpy(copy, data, size);
  bool ok = true;
  // Each round offers the remaining data, then drains the finished pictures. EAGAIN is no failure
  // on either side: from send it means that pictures must be taken first, from get that more data
  // is needed. The loop ends after the round in which the data is used up.
  for (int round = 0; ok && round < kMaxSendRounds; ++round) {
    const int sent = in.sz > 0 ? dav1d_send_data(context, &in) : 0;
    if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) ok = false;
    Dav1dPicture picture{};
    int got = 0;
    while (ok && (got = dav1d_get_picture(context, &picture)) == 0) out.Add(picture);
    if (got < 0 && got != DAV1D_ERR(EAGAIN)) ok = false;
    if (in.sz == 0) break;
  }
  // Data left over after the last round counts as a failure. Pictures gathered before a failure
  // stay in `out`; DecodeChunk drops them.
  ok = ok && in.sz == 0;
  dav1d_data_unref(&in);
  // A chunk that decodes without error but gives no picture is also reported as false.
  return ok && out.count != 0;
}

void Dav1dPictureDecoder::OpenAlpha(const uint8_t* data, uint32_t size) {
  // AV1 is also what remains when the data parses as none of the three codecs.
  m_alphaCodec = VideoCodec::AV1;
  if (!ParsesAsAv1(data, size)) {
    if (VpxPictureDecoder::ParsesAs(VideoCodec::VP9, data, size)) {
      m_alphaCodec = VideoCodec::VP9;
    } else if (VpxPictureDecoder::ParsesAs(VideoCodec::VP8, data, size)) {
      m_alphaCodec = VideoCodec::VP8;
    }
  }
  if (m_alphaCodec == VideoCodec::AV1) m_alphaContext = OpenContext();
  if (m_alphaCodec != VideoCodec::AV1) {
    vpx_codec_dec_cfg_t config{};
    config.threads = VpxPictureDecoder::DecoderThreads();
    m_vpxAlphaOpen =
        vpx_codec_dec_init(&m_vpxAlpha, VpxPictureDecoder::InterfaceOf(m_alphaCodec), &config, 0) == VPX_CODEC_OK;
  }
  m_alphaThread.Start(&Dav1dPictureDecoder::AlphaJob, this);  // without it, alpha runs inline
}

bool Dav1dPictureDecoder::AlphaApplies(bool present, const uint8_t* data, uint32_t size) {
  return m_alpha.Applies(present, [&] { OpenAlpha(data, size); });
}

// AV1 pictures are collected in m_alphaPictures at once, while libvpx keeps its image inside the
// decoder until NextVpxAlphaImage asks for it.
bool Dav1dPictureDecoder::DecodeAlpha(const uint8_t* data, uint32_t size) {
  if (m_alphaCodec == VideoCodec::AV1) return Decode(m_alphaContext, data, size, m_alphaPictures);
  return m_vpxAlphaOpen && vpx_codec_decode(&m_vpxAlpha, data, size, nullptr, 0) == VPX_CODEC_OK;
}

bool Dav1dPictureDecoder::AlphaJob(void* self, const uint8_t* data, uint32_t size) {
  return static_cast<Dav1dPictureDecoder*>(self)->DecodeAlpha(data, size);
}

bool Dav1dPictureDecoder::DecodeChunk(bool alphaPresent, const uint8_t* alpha,
                                      uint32_t alphaSize, const uint8_t* data, uint32_t size) {
  DropPictures();  // pictures of a chunk not taken are not shown later
  const bool withAlpha = AlphaApplies(alphaPresent, alpha, alphaSize);
  // The alpha step happens even for a chunk that cannot be had.
  const bool parallel = withAlpha && data != nullptr && m_alphaThread.IsRunning();
  bool alphaDecoded = true;
  if (parallel) {
    // From here to Finish, this thread must leave the alpha decoder and m_alphaPictures alone.
    m_alphaThread.Begin(alpha, alphaSize);
  } else if (withAlpha) {
    alphaDecoded = DecodeAlpha(alpha, alphaSize);
  }
  if (data == nullptr) return false;
  const bool mainDecoded = Decode(m_context, data, size, m_pictures);
  // Waited for even when the main decode failed, since DropPictures below clears the list that the
  // job fills.
  if (parallel) alphaDecoded = m_alphaThread.Finish();
  // Noted before the alpha result is looked at, because the main decoder has advanced either way.
  // Decode returns true only with at least one picture, so the index count - 1 is valid.
  if (mainDecoded) NoteKeyFrame();
  if (!mainDecoded || !alphaDecoded) {
    DropPictures();
    return false;
  }
  return true;
}

void Dav1dPictureDecoder::NoteKeyFrame() {
  const Dav1dPicture& last = m_pictures.items[m_pictures.count - 1];
  m_lastWasKey = last.frame_hdr != nullptr && last.frame_hdr->frame_type == DAV1D_FRAME_TYPE_KEY;
}

// Called once per main picture, in order, so that the images pair up by position. A null iterator
// makes libvpx start again at the first image of the last decoded data.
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
  // Points at a member that the next call overwrites, so it serves one picture at a time.
  return &m_alphaPlanes;
}

PlanarPicture Dav1dPictureDecoder::PictureOf(const Dav1dPicture& picture) {
  PlanarPicture planes{};
  for (int plane = 0; plane < 3; ++plane) {
    planes.planes[plane] = static_cast<const uint8_t*>(picture.data[plane]);
    // Both chroma planes share stride[1]; dav1d has no third stride.
    planes.strides[plane] = static_cast<int32_t>(picture.stride[plane == 0 ? 0 : 1]);
  }
  planes.width = static_cast<uint32_t>(picture.p.w);
  planes.height = static_cast<uint32_t>(picture.p.h);
  // 4:4:4 gives shifts 0 and 0, 4:2:2 gives 1 and 0, 4:2:0 gives 1 and 1. Monochrome also gives 1
  // and 0, so readers must check the monochrome flag before using chroma.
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
  // The frame's geometry was chosen without alpha, so there is no plane to fill.
  if (frame.planeA == nullptr) return;
  if (alpha == nullptr || alpha->width != frame.width || alpha->height != frame.height ||
      alpha->bitDepth < 8 || alpha->bitDepth > 12) {
    FillOpaque(frame);  // no alpha picture (or one of another size): opaque rather than stale
    return;
  }
  // Only plane 0 carries alpha; a 10-bit alpha picture, for example, is brought down to the
  // frame's 8-bit samples here.
  ReducePlane(alpha->planes[0], alpha->strides[0], alpha->bitDepth, alpha->wideSamples,
              frame.planeA, frame.strideA, frame.width, frame.height);
}

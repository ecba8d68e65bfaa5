#include "decode/vpx/VpxFrameBuffers.h"

#include <cstdint>
#include <cstring>

#include "decode/video/DecodeAllocationSites.h"
#include "vesk.h"

// The header comes first, so a Buffer* and its YuvFrame* are the same address.
struct VpxFrameBuffers::Buffer {
  YuvFrame frame;
  size_t capacity;
  bool heldByDecoder;
  bool frameOut;    // its frame is out, or another buffer's frame shows its alpha
  Buffer* alphaOf;  // while frame is out: the buffer its alpha plane lies in

  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  bool IsFree() const { return !heldByDecoder && !frameOut; }
};

namespace {
// Far above any picture libvpx decodes (16384 x 16384 4:4:4 plus borders is
// under 1 GiB) while inside the tracked allocator's 32-bit sizes.
constexpr size_t kMaxBufferSize = size_t{1} << 31;
}  // namespace

VpxFrameBuffers::VpxFrameBuffers(ZemMutex& poolMutex)
    : m_poolMutex(poolMutex),
      m_buffers({decode_sites::kFrameBufferTag, decode_sites::kFrameBuffersFile,
                 decode_sites::kFrameBufferSite, 0}) {}

VpxFrameBuffers::~VpxFrameBuffers() = default;

VpxFrameBuffers::Buffer* VpxFrameBuffers::Take_Locked(size_t minSize) {
  ZEM_ASSERT_HELD(m_poolMutex);
  return m_buffers.Take(minSize, kMaxBufferSize, [minSize](Buffer* buffer) {
    buffer->frame = YuvFrame{};
    buffer->heldByDecoder = false;
    buffer->frameOut = false;
    buffer->alphaOf = nullptr;
    // libvpx may read a new buffer's borders before it writes them.
    std::memset(buffer->Data(), 0, minSize);
  });
}

int VpxFrameBuffers::Get(void* self, size_t minSize, vpx_codec_frame_buffer_t* target) {
  auto* store = static_cast<VpxFrameBuffers*>(self);
  ZemScopedLock lock(store->m_poolMutex);
  Buffer* buffer = store->Take_Locked(minSize);
  if (buffer == nullptr) return -1;
  buffer->heldByDecoder = true;
  target->data = buffer->Data();
  target->size = buffer->capacity;
  target->priv = buffer;
  return 0;
}

int VpxFrameBuffers::Release(void* self, vpx_codec_frame_buffer_t* target) {
  auto* store = static_cast<VpxFrameBuffers*>(self);
  auto* buffer = static_cast<Buffer*>(target->priv);
  if (buffer == nullptr) return 0;
  ZemScopedLock lock(store->m_poolMutex);
  buffer->heldByDecoder = false;
  return 0;
}

VpxFrameBuffers::Buffer* VpxFrameBuffers::Available_Locked(void* priv) const {
  ZEM_ASSERT_HELD(m_poolMutex);
  for (Buffer* buffer : m_buffers) {
    if (buffer == priv) return buffer->frameOut ? nullptr : buffer;
  }
  return nullptr;
}

YuvFrame* VpxFrameBuffers::Wrap(const vpx_image_t& image, const vpx_image_t* alpha,
                                const YuvFrame::Geometry& geometry) {
  if (image.fb_priv == nullptr) return nullptr;
  // Only 8-bit planes of the frame's own layout are shown as they are; the
  // others are reduced into a frame of their own.
  const auto shift = static_cast<unsigned>(geometry.chromaShift);
  if ((image.fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0 || image.x_chroma_shift != shift ||
      image.y_chroma_shift != shift) {
    return nullptr;
  }
  if (geometry.withAlpha &&
      (alpha == nullptr || alpha->fb_priv == nullptr || alpha->fb_priv == image.fb_priv ||
       (alpha->fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0 || alpha->d_w != geometry.width ||
       alpha->d_h != geometry.height)) {
    return nullptr;
  }
  ZemScopedLock lock(m_poolMutex);
  Buffer* buffer = Available_Locked(image.fb_priv);
  if (buffer == nullptr) return nullptr;
  Buffer* alphaBuffer = nullptr;
  if (geometry.withAlpha) {
    alphaBuffer = Available_Locked(alpha->fb_priv);
    if (alphaBuffer == nullptr) return nullptr;
    alphaBuffer->frameOut = true;
  }
  buffer->frameOut = true;
  buffer->alphaOf = alphaBuffer;
  YuvFrame& frame = buffer->frame;
  frame.planeY = image.planes[VPX_PLANE_Y];
  frame.planeU = image.planes[VPX_PLANE_U];
  frame.planeV = image.planes[VPX_PLANE_V];
  frame.planeA = alphaBuffer != nullptr ? alpha->planes[VPX_PLANE_Y] : nullptr;
  frame.width = geometry.width;
  frame.height = geometry.height;
  frame.timestamp = 0;
  frame.chromaShift = geometry.chromaShift;
  frame.strideY = static_cast<uint32_t>(image.stride[VPX_PLANE_Y]);
  frame.strideC = static_cast<uint32_t>(image.stride[VPX_PLANE_U]);
  frame.strideA = alphaBuffer != nullptr ? static_cast<uint32_t>(alpha->stride[VPX_PLANE_Y]) : 0;
  return &frame;
}

bool VpxFrameBuffers::Return(YuvFrame* frame) {
  ZemScopedLock lock(m_poolMutex);
  for (Buffer* buffer : m_buffers) {
    if (&buffer->frame != frame) continue;
    buffer->frameOut = false;
    if (buffer->alphaOf != nullptr) buffer->alphaOf->frameOut = false;
    buffer->alphaOf = nullptr;
    return true;
  }
  return false;
}

size_t VpxFrameBuffers::BufferCount() const {
  ZemScopedLock lock(m_poolMutex);
  return m_buffers.size();
}

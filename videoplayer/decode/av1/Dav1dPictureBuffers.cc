#include "decode/av1/Dav1dPictureBuffers.h"

#include <cstdint>
#include <cstring>

#include "decode/video/DecodeAllocationSites.h"
#include "vesk.h"

// The header comes first, so a Buffer* and its YuvFrame* are the same address.
struct Dav1dPictureBuffers::Buffer {
  YuvFrame frame;
  size_t capacity;     // bytes from Data()
  bool heldByDecoder;  // from dav1d's allocation to its release
  bool frameOut;       // its frame is out
  // While the frame is out: the references that keep the pictures alive.
  Dav1dPicture picture;
  Dav1dPicture alpha;

  // The planes start on dav1d's alignment behind the header.
  uint8_t* Data() {
    const auto start = reinterpret_cast<uintptr_t>(this + 1);
    return reinterpret_cast<uint8_t*>((start + DAV1D_PICTURE_ALIGNMENT - 1) &
                                      ~uintptr_t{DAV1D_PICTURE_ALIGNMENT - 1});
  }
  bool IsFree() const { return !heldByDecoder && !frameOut; }
};

namespace {

// Within the tracked allocator's 32-bit sizes; dav1d's frame size limit keeps
// real requests far below.
constexpr size_t kMaxBufferSize = size_t{1} << 31;

// dav1d writes whole 128-pixel superblocks: planes are padded to them.
constexpr uint32_t kSuperblock = 128;

struct Layout {
  ptrdiff_t strideY;
  ptrdiff_t strideC;
  size_t sizeY;
  size_t sizeC;
};

Layout LayoutOf(const Dav1dPictureParameters& p) {
  const uint32_t width = (static_cast<uint32_t>(p.w) + kSuperblock - 1) & ~(kSuperblock - 1);
  const uint32_t height = (static_cast<uint32_t>(p.h) + kSuperblock - 1) & ~(kSuperblock - 1);
  const uint32_t sampleShift = p.bpc > 8 ? 1 : 0;
  const bool chroma = p.layout != DAV1D_PIXEL_LAYOUT_I400;
  const uint32_t shiftX = p.layout != DAV1D_PIXEL_LAYOUT_I444 ? 1 : 0;
  const uint32_t shiftY = p.layout == DAV1D_PIXEL_LAYOUT_I420 ? 1 : 0;
  Layout layout{};
  layout.strideY = static_cast<ptrdiff_t>(width) << sampleShift;
  layout.strideC = chroma ? layout.strideY >> shiftX : 0;
  layout.sizeY = static_cast<size_t>(layout.strideY) * height;
  layout.sizeC = static_cast<size_t>(layout.strideC) * (height >> shiftY);
  return layout;
}

}  // namespace

Dav1dPictureBuffers::Dav1dPictureBuffers(ZemMutex& poolMutex)
    : m_poolMutex(poolMutex),
      m_buffers({decode_sites::kPictureBufferTag, decode_sites::kPictureBuffersFile,
                 decode_sites::kPictureBufferSite, DAV1D_PICTURE_ALIGNMENT}) {}

Dav1dPictureBuffers::~Dav1dPictureBuffers() = default;

Dav1dPicAllocator Dav1dPictureBuffers::Allocator() {
  Dav1dPicAllocator allocator{};
  allocator.cookie = this;
  allocator.alloc_picture_callback = &Dav1dPictureBuffers::Allocate;
  allocator.release_picture_callback = &Dav1dPictureBuffers::Release;
  return allocator;
}

Dav1dPictureBuffers::Buffer* Dav1dPictureBuffers::Take_Locked(size_t minSize) {
  ZEM_ASSERT_HELD(m_poolMutex);
  return m_buffers.Take(minSize, kMaxBufferSize, [](Buffer* buffer) {
    buffer->frame = YuvFrame{};
    buffer->heldByDecoder = false;
    buffer->frameOut = false;
    buffer->picture = Dav1dPicture{};
    buffer->alpha = Dav1dPicture{};
  });
}

int Dav1dPictureBuffers::Allocate(Dav1dPicture* picture, void* self) {
  auto* store = static_cast<Dav1dPictureBuffers*>(self);
  const Layout layout = LayoutOf(picture->p);
  // The padding dav1d asks for behind the planes.
  const size_t size = layout.sizeY + 2 * layout.sizeC + DAV1D_PICTURE_ALIGNMENT;
  ZemScopedLock lock(store->m_poolMutex);
  Buffer* buffer = store->Take_Locked(size);
  if (buffer == nullptr) return DAV1D_ERR(ENOMEM);
  buffer->heldByDecoder = true;
  uint8_t* data = buffer->Data();
  picture->data[0] = data;
  picture->data[1] = layout.sizeC != 0 ? data + layout.sizeY : nullptr;
  picture->data[2] = layout.sizeC != 0 ? data + layout.sizeY + layout.sizeC : nullptr;
  picture->stride[0] = layout.strideY;
  picture->stride[1] = layout.strideC;
  picture->allocator_data = buffer;
  return 0;
}

void Dav1dPictureBuffers::Release(Dav1dPicture* picture, void* self) {
  auto* store = static_cast<Dav1dPictureBuffers*>(self);
  auto* buffer = static_cast<Buffer*>(picture->allocator_data);
  if (buffer == nullptr) return;
  ZemScopedLock lock(store->m_poolMutex);
  buffer->heldByDecoder = false;
}

Dav1dPictureBuffers::Buffer* Dav1dPictureBuffers::Find_Locked(const Dav1dPicture& picture) const {
  ZEM_ASSERT_HELD(m_poolMutex);
  for (Buffer* buffer : m_buffers) {
    if (buffer == picture.allocator_data) return buffer;
  }
  return nullptr;
}

YuvFrame* Dav1dPictureBuffers::Wrap(Dav1dPicture& picture, Dav1dPicture* alpha,
                                    const YuvFrame::Geometry& geometry) {
  // Only 8-bit planes of the frame's own layout are shown as they are.
  const Dav1dPixelLayout layout =
      geometry.chromaShift == 1 ? DAV1D_PIXEL_LAYOUT_I420 : DAV1D_PIXEL_LAYOUT_I444;
  if (picture.p.bpc != 8 || picture.p.layout != layout) return nullptr;
  if (geometry.withAlpha &&
      (alpha == nullptr || alpha->p.bpc != 8 || alpha->allocator_data == picture.allocator_data ||
       static_cast<uint32_t>(alpha->p.w) != geometry.width ||
       static_cast<uint32_t>(alpha->p.h) != geometry.height)) {
    return nullptr;
  }
  ZemScopedLock lock(m_poolMutex);
  Buffer* buffer = Find_Locked(picture);
  if (buffer == nullptr || buffer->frameOut) return nullptr;
  // The alpha picture's buffer is held by the reference alone: its own frame
  // is never handed out.
  if (geometry.withAlpha && Find_Locked(*alpha) == nullptr) return nullptr;
  buffer->frameOut = true;
  YuvFrame& frame = buffer->frame;
  frame.planeY = static_cast<uint8_t*>(picture.data[0]);
  frame.planeU = static_cast<uint8_t*>(picture.data[1]);
  frame.planeV = static_cast<uint8_t*>(picture.data[2]);
  frame.planeA = geometry.withAlpha ? static_cast<uint8_t*>(alpha->data[0]) : nullptr;
  frame.width = geometry.width;
  frame.height = geometry.height;
  frame.timestamp = 0;
  frame.chromaShift = geometry.chromaShift;
  frame.strideY = static_cast<uint32_t>(picture.stride[0]);
  frame.strideC = static_cast<uint32_t>(picture.stride[1]);
  frame.strideA = geometry.withAlpha ? static_cast<uint32_t>(alpha->stride[0]) : 0;
  // The references move into the buffer.
  buffer->picture = picture;
  picture = Dav1dPicture{};
  buffer->alpha = Dav1dPicture{};
  if (geometry.withAlpha) {
    buffer->alpha = *alpha;
    *alpha = Dav1dPicture{};
  }
  return &frame;
}

bool Dav1dPictureBuffers::Return(YuvFrame* frame) {
  Dav1dPicture picture{};
  Dav1dPicture alpha{};
  {
    ZemScopedLock lock(m_poolMutex);
    Buffer* found = nullptr;
    for (Buffer* buffer : m_buffers) {
      if (&buffer->frame == frame) found = buffer;
    }
    if (found == nullptr) return false;
    found->frameOut = false;
    picture = found->picture;
    alpha = found->alpha;
    found->picture = Dav1dPicture{};
    found->alpha = Dav1dPicture{};
  }
  // Outside the lock: the last reference calls Release, which takes it.
  if (picture.ref != nullptr) dav1d_picture_unref(&picture);
  if (alpha.ref != nullptr) dav1d_picture_unref(&alpha);
  return true;
}

size_t Dav1dPictureBuffers::BufferCount() const {
  ZemScopedLock lock(m_poolMutex);
  return m_buffers.size();
}

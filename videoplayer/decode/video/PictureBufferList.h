// PictureBufferList: the buffers of a picture store (VpxFrameBuffers,
// Dav1dPictureBuffers). Each buffer is one tracked block: a `Buffer` header
// (with `capacity` and IsFree()), `overhead` bytes, then the picture bytes.
// Taking a buffer reuses a free one that is large enough; a larger picture
// replaces a free buffer that is too small, so a size change does not grow
// the list.
//
// Threads: guarded by its store's pool mutex. Ownership: owns every buffer
// and frees them when destroyed. Not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesk.h"

template <class Buffer>
class PictureBufferList {
 public:
  // Where the blocks are tracked (tag, file, line) and what a header needs.
  struct Site {
    const char* tag;
    const char* file;
    int32_t line;
    size_t overhead;  // bytes between the header and the picture bytes
  };

  explicit PictureBufferList(const Site& site) : m_site(site) {
    // Room for the working set up front: the decoder's references plus the
    // pictures in flight. Taking buffers then does not allocate.
    m_buffers.reserve(64);
  }
  ~PictureBufferList() {
    for (Buffer* buffer : m_buffers) ZEMFreeWithTracking(buffer);
  }
  PictureBufferList(const PictureBufferList&) = delete;
  PictureBufferList& operator=(const PictureBufferList&) = delete;

  // A free buffer of at least `minSize` bytes, else a new one of that
  // capacity whose header `init(Buffer*)` sets up (capacity aside); null when
  // no memory can be had or the block would exceed `maxBlock` bytes.
  template <class Init>
  Buffer* Take(size_t minSize, size_t maxBlock, Init&& init) {
    size_t tooSmall = m_buffers.size();
    for (size_t i = 0; i < m_buffers.size(); ++i) {
      Buffer* buffer = m_buffers[i];
      if (!buffer->IsFree()) continue;
      if (buffer->capacity >= minSize) return buffer;
      tooSmall = i;
    }
    const size_t overhead = sizeof(Buffer) + m_site.overhead;
    if (minSize > maxBlock - overhead) return nullptr;
    void* block = ZEMMallocWithTracking(static_cast<uint32_t>(overhead + minSize), m_site.tag,
                                        m_site.file, m_site.line);
    if (block == nullptr) return nullptr;
    auto* buffer = static_cast<Buffer*>(block);
    init(buffer);
    buffer->capacity = minSize;
    if (tooSmall < m_buffers.size()) {
      ZEMFreeWithTracking(m_buffers[tooSmall]);
      m_buffers[tooSmall] = buffer;
    } else {
      m_buffers.push_back(buffer);
    }
    return buffer;
  }

  typename std::vector<Buffer*>::const_iterator begin() const { return m_buffers.begin(); }
  typename std::vector<Buffer*>::const_iterator end() const { return m_buffers.end(); }
  size_t size() const { return m_buffers.size(); }

 private:
  const Site m_site;
  std::vector<Buffer*> m_buffers;  // every buffer, busy or not
};

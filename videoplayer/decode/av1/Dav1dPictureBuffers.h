// Dav1dPictureBuffers: the picture memory dav1d decodes into, handed to it as
// its picture allocator, so that a decoded picture goes to the conversion
// thread as it is, without a copy.
//
// Each buffer is one tracked block (tag "Dav1dDecoder::PictureBuffer"): a
// header with a YuvFrame followed by the planes. dav1d holds a buffer from its
// allocation to its release callback; that is, while any reference to the
// picture lives. Wrap() takes over the caller's reference to the picture (and
// to its alpha picture), points the header's YuvFrame at the planes and hands
// it out; Return() drops those references. So dav1d never reuses a buffer whose
// picture the conversion still reads. A buffer's YuvFrame is out at most once
// at a time: a picture shown again while its frame is out is copied.
//
// Buffers are reused for requests they are large enough for and freed only
// when a larger request replaces them or when the store is destroyed. The
// store must outlive the dav1d contexts it serves and every YuvFrame it handed
// out. Thread-safe (the owner's pool mutex guards it; dav1d may release a
// picture on any of its threads); not copyable.
#pragma once

#include <cstddef>
#include <dav1d/dav1d.h>

#include "ZemMutex.h"
#include "decode/video/PictureBufferList.h"
#include "media/Metadata.h"

class Dav1dPictureBuffers {
 public:
  explicit Dav1dPictureBuffers(ZemMutex& poolMutex);
  ~Dav1dPictureBuffers();
  Dav1dPictureBuffers(const Dav1dPictureBuffers&) = delete;
  Dav1dPictureBuffers& operator=(const Dav1dPictureBuffers&) = delete;

  // The allocator for dav1d's settings, this store as its cookie.
  Dav1dPicAllocator Allocator();

  // The picture's buffer as a YuvFrame of `geometry`, taking over the
  // references `picture` (and `alpha`) hold: they are left empty. With alpha,
  // its alpha plane is plane 0 of `alpha`, which must lie in another of these
  // buffers.
  // Null when a picture is not in one of these buffers, is not 8-bit or not
  // of the geometry's layout, or its buffer's YuvFrame is already out: the
  // caller then copies it.
  YuvFrame* Wrap(Dav1dPicture& picture, Dav1dPicture* alpha, const YuvFrame::Geometry& geometry);
  // False when `frame` is not one of these buffers' YuvFrames.
  bool Return(YuvFrame* frame);

  size_t BufferCount() const;

 private:
  struct Buffer;
  static int Allocate(Dav1dPicture* picture, void* self);
  static void Release(Dav1dPicture* picture, void* self);
  Buffer* Take_Locked(size_t minSize);
  // The picture's buffer when it is one of these.
  Buffer* Find_Locked(const Dav1dPicture& picture) const;

  ZemMutex& m_poolMutex;
  PictureBufferList<Buffer> m_buffers;
};

// ZemStreamIo: the demuxer's read, seek and tell callbacks over an IZemStream
// (the user data of the record). The stream is not owned.
//
//   read: Read(buffer, count): negative -> -1, the whole count -> 1, anything
//         else (a short count: the real end) -> 0
//   seek: Seek(offset, origin): negative -> 1 (failure), otherwise 0. Offsets
//         that a 32-bit position cannot hold fail instead of wrapping.
//   tell: Tell(), sign-extended
#pragma once

#include "demux/WebmIo.h"

struct IZemStream;

namespace zem_stream_io {

WebmIo MakeIo(IZemStream* stream);

int Read(void* buffer, size_t length, void* stream);
int Seek(int64_t offset, int origin, void* stream);
int64_t Tell(void* stream);

}  // namespace zem_stream_io

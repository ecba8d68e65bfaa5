#include "demux/ZemStreamIo.h"

#include <cstdint>

#include "ZemStream.h"

namespace zem_stream_io {

WebmIo MakeIo(IZemStream* stream) { return WebmIo{&Read, &Seek, &Tell, stream}; }

int Read(void* buffer, size_t length, void* stream) {
  // Unchecked, a length of 2^32 + 5 would narrow to 5, and a 5-byte read would be reported as
  // complete.
  if (length > static_cast<size_t>(INT32_MAX)) return -1;
  int32_t count = static_cast<int32_t>(length);
  int32_t result = static_cast<IZemStream*>(stream)->Read(buffer, count);
  if (result < 0) return -1;
  // A zero-length read that returns 0 counts as complete, not as the end.
  return result == count ? 1 : 0;
}

int Seek(int64_t offset, int origin, void* stream) {
  if (offset < INT32_MIN || offset > INT32_MAX) return 1;
  int32_t result = static_cast<IZemStream*>(stream)->Seek(static_cast<int32_t>(offset),
                                                          static_cast<int32_t>(origin));
  return result < 0 ? 1 : 0;
}

int64_t Tell(void* stream) {
  return static_cast<int64_t>(static_cast<IZemStream*>(stream)->Tell());
}

}  // namespace zem_stream_io

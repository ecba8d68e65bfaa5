// WebmIo: the I/O record a WebmDemuxer reads its input through.
//
//   read  (buffer, length, user): 1 when all `length` bytes were read, 0 at
//         the end of the stream (fewer bytes than asked), -1 on error
//   seek  (offset, origin, user): 0 on success, anything else on failure; the
//         demuxer only seeks absolutely (origin 0)
//   tell  (user): the current position
#pragma once

#include <cstddef>
#include <cstdint>

struct WebmIo {
  int (*read)(void* buffer, size_t length, void* userData);
  int (*seek)(int64_t offset, int origin, void* userData);
  int64_t (*tell)(void* userData);
  void* userData;
};

// IZemStream: the engine's byte stream interface, as the module reads its
// input through it. Sizes and positions are 32-bit signed values.
//
// A stream whose bytes have not all arrived yet blocks the calling thread
// inside these operations until it can answer; it never returns a short count
// for data that is merely late. A short count from Read means the real end.
//
// The `// slot N` numbers are the vtable order the engine relies on: append
// new operations, never reorder. See docs/engine-objects.md.
#pragma once

#include <cstdint>

struct IZemStream {
  // Copies up to `count` bytes from the current position and advances it.
  // Returns the number copied, 0 at the end, negative on error.
  virtual int32_t Read(void* buffer, int32_t count) = 0;  // slot 0
  // Not used by the player; a read-only stream returns -1.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;  // slot 1
  // origin 0: from the start, 1: from the current position, 2: `offset` bytes
  // back from the end. Returns the new position, or -1 when the origin is
  // unknown or the position would fall outside [0, size).
  virtual int32_t Seek(int32_t offset, int32_t origin) = 0;  // slot 2
  virtual int32_t Tell() = 0;                                // slot 3
  virtual int32_t GetSize() = 0;                             // slot 4

 protected:
  // Streams are engine objects that are never destroyed through this interface.
  ~IZemStream() = default;
};

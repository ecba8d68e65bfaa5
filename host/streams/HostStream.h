// HostStream: what the stand-in host's streams share. Subclasses supply the
// bytes (ReadAt) and the size; this class keeps the position, applies the
// IZemStream conventions of Seek, and offers two test controls: slow delivery
// (a read is served a few bytes at a time, yielding in between) and a read
// failure at a chosen position.
//
// A stream is used by one reader thread at a time; the test controls are set
// before reading starts. Not copyable.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZemStream.h"
#include "vesk.h"

class VESK_API HostStream : public IZemStream {
 public:
  HostStream() = default;
  virtual ~HostStream() = default;
  HostStream(const HostStream&) = delete;
  HostStream& operator=(const HostStream&) = delete;

  int32_t Read(void* buffer, int32_t count) final;
  int32_t Write(const void* buffer, int32_t count) override;  // read-only: -1
  int32_t Seek(int32_t offset, int32_t origin) final;
  int32_t Tell() final;
  int32_t GetSize() final;

  // Serve reads in pieces of at most `bytes` (0: all at once).
  void SetSlowDelivery(int32_t bytes) { m_step = bytes; }
  // A read that would return the byte at `position` returns -1 instead
  // (-1: never).
  void FailReadsAt(int64_t position) { m_failAt = position; }
  // How many Read calls the stream has served.
  int64_t ReadCount() const { return m_reads.load(); }

 protected:
  // Copies up to `count` bytes at `position`; blocks until they are present
  // or the end is known. Returns the number copied (short only at the real
  // end) or -1 on failure.
  virtual int32_t ReadAt(int64_t position, uint8_t* buffer, int32_t count) = 0;
  // Blocks until the byte at `position` is present (1) or the end is known to
  // lie at or before it (0); -1 when the stream failed.
  virtual int32_t WaitForByte(int64_t position) = 0;
  // The total size; blocks until it is known. -1 when the stream failed.
  virtual int64_t TotalSize() = 0;

 private:
  int64_t m_position = 0;
  int32_t m_step = 0;
  int64_t m_failAt = -1;
  std::atomic<int64_t> m_reads{0};
};

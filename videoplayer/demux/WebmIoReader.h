// WebmIoReader: libwebm's Reader over a WebmIo record. Keeps the position
// itself; a short read is measured with `tell`. Skips seek when they can and
// read the bytes away when seeking fails (for example when the skipped
// element ends exactly at the end of the stream). Not copyable.
#pragma once

#include <cstdint>
#include <webm/reader.h>

#include "demux/WebmIo.h"

class WebmIoReader : public webm::Reader {
 public:
  // Returned by Read and Skip when the stream reported an error.
  static constexpr int32_t kStreamError = 100;

  explicit WebmIoReader(const WebmIo& io);
  WebmIoReader(const WebmIoReader&) = delete;
  WebmIoReader& operator=(const WebmIoReader&) = delete;

  webm::Status Read(std::size_t count, std::uint8_t* buffer, std::uint64_t* done) override;
  webm::Status Skip(std::uint64_t count, std::uint64_t* done) override;
  std::uint64_t Position() const override { return m_position; }
  // The furthest position read up to or moved to: the stream has delivered
  // every byte before it, so reading there does not wait for a download.
  uint64_t Reached() const { return m_reached; }

  // Moves to an absolute position; false when the stream refused.
  bool SeekTo(uint64_t position);
  // True once the stream has reported an error.
  bool HasFailed() const { return m_failed; }

 private:
  WebmIo m_io;
  uint64_t m_position = 0;
  uint64_t m_reached = 0;
  bool m_failed = false;
};

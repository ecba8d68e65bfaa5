// SkippedPacketLog: a decoder's note of the packets it skips because they
// cannot be decoded (a damaged frame, a chunk that could not be had). The
// stream goes on with the next packet; the first such packet of a decoder is
// logged, the later ones are not (a damaged stream would log every packet).
//
// Threads: used on the decoder's decode thread only.
//
// Ownership: borrows the decoder's name, a string literal.
#pragma once

#include <cstdint>

class SkippedPacketLog {
 public:
  // `decoder` names the decoder in the log line (a string literal).
  explicit SkippedPacketLog(const char* decoder) : m_decoder(decoder) {}

  // A packet at `timestamp` (ns) was skipped.
  void Skipped(int64_t timestamp);

 private:
  const char* m_decoder;
  bool m_logged = false;
};

// ReadWatch: the demuxer's I/O record over an IZemStream (zem_stream_io's
// callbacks) that also notes since when the reader has been inside a stream
// call and tells a ZemEvent when each call begins and ends. A stream
// still downloading blocks its reader inside Read until its bytes arrive; a
// host waiting for the pipeline (VideoController::WaitUntilReady) tells that
// stall from a read in progress by how long the call has lasted.
//
// Threads: the callbacks run on the reader thread; GetCallStartNs and
// SetProgressSignal from any thread.
//
// Ownership: the stream is borrowed and must outlive the watch; so must the
// signal, until it is replaced.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZemEvent.h"
#include "demux/WebmIo.h"

struct IZemStream;

class ReadWatch {
 public:
  explicit ReadWatch(IZemStream* stream) : m_stream(stream) {}
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

  // The I/O record; the watch must outlive every use of it.
  WebmIo MakeIo();
  void SetProgressSignal(ZemEvent* signal) { m_signal.store(signal); }
  // Notifies the signal, if any.
  void Notify();
  // When the stream call in progress began (steady clock, ns since its
  // epoch); 0 while none is.
  int64_t GetCallStartNs() const { return m_callStart.load(); }

 private:
  static int Read(void* buffer, size_t length, void* watch);
  static int Seek(int64_t offset, int origin, void* watch);
  static int64_t Tell(void* watch);
  void Begin();
  void End();

  IZemStream* m_stream;  // Borrowed.
  std::atomic<int64_t> m_callStart{0};
  std::atomic<ZemEvent*> m_signal{nullptr};  // Borrowed; null: none.
};

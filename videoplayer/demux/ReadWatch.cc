/*
 * Gives the demuxer static callbacks with the watch as their context; each casts it back and
 * forwards to the stream, and Read and Seek put Begin and End around that call.
 */
#include "demux/ReadWatch.h"

#include <chrono>

#include "demux/ZemStreamIo.h"

WebmIo ReadWatch::MakeIo() { return WebmIo{&Read, &Seek, &Tell, this}; }

void ReadWatch::Notify() {
  // Loaded once, so a signal replaced by null after the test is not dereferenced.
  if (ZemEvent* signal = m_signal.load()) signal->Notify();
}

int ReadWatch::Read(void* buffer, size_t length, void* watch) {
  auto* self = static_cast<ReadWatch*>(watch);
  self->Begin();
  int result = zem_stream_io::Read(buffer, length, self->m_stream);
  self->End();
  return result;
}

int ReadWatch::Seek(int64_t offset, int origin, void* watch) {
  auto* self = static_cast<ReadWatch*>(watch);
  self->Begin();
  int result = zem_stream_io::Seek(offset, origin, self->m_stream);
  self->End();
  return result;
}

int64_t ReadWatch::Tell(void* watch) {
  return zem_stream_io::Tell(static_cast<ReadWatch*>(watch)->m_stream);
}

// Never 0 while a call is in progress: the steady clock's epoch lies far back.
void ReadWatch::Begin() {
  const auto now = ZemEvent::Clock::now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // Stored before the notify, so a woken host already sees the call in progress.
  m_callStart.store(ns > 0 ? ns : 1);
  Notify();
}

void ReadWatch::End() {
  m_callStart.store(0);
  Notify();
}

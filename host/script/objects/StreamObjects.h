// The host's engine stream objects as scripts make them: vesk.FileStream,
// vesk.MemoryStream and vesk.DownloadStream. Each is an IVeskStream (IRoot
// first, IZemStream second) over one of the host streams, which it owns.
// The engine object itself is touched on the script thread only; its
// IZemStream operations run on the reader thread of whoever reads it, and go
// straight to the host stream, which serves one reader thread at a time.
#pragma once

#include <memory>

#include "HostObject.h"
#include "VeskStream.h"
#include "streams/HostStream.h"

template <class Kind>
class StreamObject final : public HostObject<IVeskStream> {
 public:
  const ClassInfo* GetClassInfo() override { return Kind::Info(); }

  // Until a stream is attached (by `__init__`), reads fail.
  void Attach(std::unique_ptr<typename Kind::Stream> stream) { m_stream = std::move(stream); }
  typename Kind::Stream* Stream() const { return m_stream.get(); }

  int32_t Read(void* buffer, int32_t count) override {
    return m_stream != nullptr ? m_stream->Read(buffer, count) : -1;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    return m_stream != nullptr ? m_stream->Write(buffer, count) : -1;
  }
  int32_t Seek(int32_t offset, int32_t origin) override {
    return m_stream != nullptr ? m_stream->Seek(offset, origin) : -1;
  }
  int32_t Tell() override { return m_stream != nullptr ? m_stream->Tell() : 0; }
  int32_t GetSize() override { return m_stream != nullptr ? m_stream->GetSize() : 0; }

 private:
  std::unique_ptr<typename Kind::Stream> m_stream;
};

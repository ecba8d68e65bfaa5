// FakeStream: an engine stream (IVeskStream) for tests and benchmarks, with
// counted references (FakeRoot), over a stream of the stand-in host that
// supplies the bytes: a MemoryStream (no disk reads, for the benchmarks) or a
// FileStream (a fixture as the host's script type reads it). Without one
// every read and seek fails, for code that never reads the stream. The test
// owns it; `locks` shows that every reference was given back. No GoogleTest
// here.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "FakeRoot.h"
#include "VeskStream.h"
#include "streams/HostStream.h"

namespace test {

class FakeStream final : public FakeRoot<IVeskStream> {
 public:
  FakeStream() = default;
  explicit FakeStream(std::unique_ptr<HostStream> source) : m_source(std::move(source)) {}

  int32_t Read(void* buffer, int32_t count) override {
    return m_source ? m_source->Read(buffer, count) : -1;
  }
  int32_t Write(const void*, int32_t) override { return -1; }
  int32_t Seek(int32_t offset, int32_t origin) override {
    return m_source ? m_source->Seek(offset, origin) : -1;
  }
  int32_t Tell() override { return m_source ? m_source->Tell() : 0; }
  int32_t GetSize() override { return m_source ? m_source->GetSize() : 0; }

 private:
  std::unique_ptr<HostStream> m_source;
};

}  // namespace test

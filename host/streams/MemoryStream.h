// MemoryStream: a stream over a private copy of a byte string; every byte is
// present from the start.
#pragma once

#include <cstdint>
#include <vector>

#include "streams/HostStream.h"

class VESK_API MemoryStream final : public HostStream {
 public:
  MemoryStream(const void* data, size_t size);
  explicit MemoryStream(std::vector<uint8_t> data) : m_data(std::move(data)) {}

 protected:
  int32_t ReadAt(int64_t position, uint8_t* buffer, int32_t count) override;
  int32_t WaitForByte(int64_t position) override;
  int64_t TotalSize() override { return static_cast<int64_t>(m_data.size()); }

 private:
  std::vector<uint8_t> m_data;
};

// FileStream: a stream over a file on disk, read as it is when opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "streams/HostStream.h"

class VESK_API FileStream final : public HostStream {
 public:
  // IsOpen() tells whether the file could be opened.
  explicit FileStream(const std::string& path);
  ~FileStream() override;

  bool IsOpen() const { return m_file != nullptr; }

 protected:
  int32_t ReadAt(int64_t position, uint8_t* buffer, int32_t count) override;
  int32_t WaitForByte(int64_t position) override;
  int64_t TotalSize() override { return m_file != nullptr ? m_size : -1; }

 private:
  std::FILE* m_file = nullptr;
  int64_t m_size = 0;
};

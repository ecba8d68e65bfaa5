/*
 * Serves reads from a C file handle that the constructor opens and measures once; ReadAt and
 * WaitForByte then answer against that stored size, and return -1 when there is no handle.
 */
#include "streams/FileStream.h"

#include <algorithm>

FileStream::FileStream(const std::string& path) : m_file(std::fopen(path.c_str(), "rb")) {
  if (m_file == nullptr) return;
  if (std::fseek(m_file, 0, SEEK_END) == 0) m_size = std::ftell(m_file);
  // ftell gives -1 on failure; the clamp turns that into an empty file, so ReadAt returns 0 rather
  // than an error.
  if (m_size < 0) m_size = 0;
}

FileStream::~FileStream() {
  if (m_file != nullptr) std::fclose(m_file);
}

int32_t FileStream::ReadAt(int64_t position, uint8_t* buffer, int32_t count) {
  if (m_file == nullptr) return -1;
  if (position >= m_size) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, m_size - position));
  if (std::fseek(m_file, static_cast<long>(position), SEEK_SET) != 0) return -1;
  size_t got = std::fread(buffer, 1, static_cast<size_t>(n), m_file);
  if (got < static_cast<size_t>(n) && std::ferror(m_file)) return -1;
  return static_cast<int32_t>(got);
}

int32_t FileStream::WaitForByte(int64_t position) {
  if (m_file == nullptr) return -1;
  return position < m_size ? 1 : 0;
}

#include "TextureObject.h"

#include <algorithm>
#include <cstring>

bool PavTextureResObject::Make(uint32_t width, uint32_t height) {
  constexpr uint64_t kLimit = 1ull << 31;  // bytes
  // Dividing avoids overflow in the product. At width 65536 the largest height is 8192, exactly
  // 2^31 bytes; 8193 is refused and the old texture stays.
  if (width != 0 && height > kLimit / 4 / width) return false;
  uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
  m_pixels.assign(static_cast<size_t>(bytes), 0);
  m_width = width;
  m_height = height;
  m_ready = true;
  return true;
}

void PavTextureResObject::WriteTextureRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                           const void* pixels, uint32_t pitch) {
  ++m_writeCount;
  if (pixels == nullptr || x >= m_width || y >= m_height) return;
  uint32_t columns = std::min(width, m_width - x);
  uint32_t rows = std::min(height, m_height - y);
  const auto* source = static_cast<const uint8_t*>(pixels);
  for (uint32_t row = 0; row < rows; ++row) {
    std::memcpy(&m_pixels[(static_cast<size_t>(y + row) * m_width + x) * 4],
                source + static_cast<size_t>(row) * pitch, static_cast<size_t>(columns) * 4);
  }
}

void PavTextureResObject::SetTextureAverageColor(float r, float g, float b, float a) {
  m_averageColor[0] = r;
  m_averageColor[1] = g;
  m_averageColor[2] = b;
  m_averageColor[3] = a;
}

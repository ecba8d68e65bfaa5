// PavTextureResObject: the stand-in graphics engine's BGRA8 texture, an engine
// object with IWeakObject. It keeps its pixels in memory (rows of width x 4
// bytes), counts the rectangle writes and keeps the last average colour, for
// tests and tools to read. Script thread only. Not copied.
#pragma once

#include <cstdint>
#include <vector>

#include "HostObject.h"
#include "PavTextureRes.h"

class PavTextureResObject final : public HostObject<IPavTextureRes> {
 public:
  static const ClassInfo* StaticClassInfo();
  const ClassInfo* GetClassInfo() override { return StaticClassInfo(); }

  // Gives the texture its size (pixels black, ready); false when it is too
  // large to hold.
  bool Make(uint32_t width, uint32_t height);

  uint32_t TextureWidth() override { return m_width; }
  uint32_t TextureHeight() override { return m_height; }
  bool TextureIsReady() override { return m_ready; }
  // The part of the rectangle inside the texture is copied.
  void WriteTextureRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const void* pixels,
                        uint32_t pitch) override;
  void SetTextureAverageColor(float r, float g, float b, float a) override;

  void SetReady(bool ready) { m_ready = ready; }
  uint64_t WriteCount() const { return m_writeCount; }
  const std::vector<uint8_t>& Pixels() const { return m_pixels; }
  const float* AverageColor() const { return m_averageColor; }

 private:
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  bool m_ready = false;
  uint64_t m_writeCount = 0;
  std::vector<uint8_t> m_pixels;
  float m_averageColor[4] = {0, 0, 0, 0};
};

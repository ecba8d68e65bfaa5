// IPavTextureRes: a texture resource of the graphics engine, as the module
// writes pictures into it. The texture holds BGRA8 pixels; the module never
// owns it (it refers to it weakly through IWeakObject, which every texture
// offers) and calls it on the engine's main thread only.
//
// The `// slot N` numbers are the vtable order the engine relies on: append
// new operations, never reorder. See docs/engine-objects.md.
#pragma once

#include <cstdint>

#include "vesk.h"

struct IPavTextureRes : IRoot {
  virtual uint32_t TextureWidth() = 0;   // slot 8, pixels
  virtual uint32_t TextureHeight() = 0;  // slot 9, pixels
  // False while the resource is not usable; the module then asks its script
  // for a new texture.
  virtual bool TextureIsReady() = 0;  // slot 10
  // Copies a rectangle of BGRA8 pixels whose rows are `pitch` bytes apart;
  // `pixels` is read during the call only.
  virtual void WriteTextureRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                const void* pixels, uint32_t pitch) = 0;  // slot 11
  // The average colour of the picture just written, channels in 0..1.
  virtual void SetTextureAverageColor(float r, float g, float b, float a) = 0;  // slot 12
};

// StereoResampler: converts interleaved float stereo from one sample rate to
// another (libsoxr, high quality). Input is taken in any amounts; output
// comes in blocks of at most kOutputFrames frames. Flush hands out what the
// filter still holds once the input has ended.
//
// Owns its converter; not copyable. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct soxr;

class StereoResampler {
 public:
  static constexpr size_t kOutputFrames = 4096;

  StereoResampler() = default;
  ~StereoResampler();
  StereoResampler(const StereoResampler&) = delete;
  StereoResampler& operator=(const StereoResampler&) = delete;

  // False when the converter cannot be made (the resampler stays closed).
  bool Open(double inputRate, double outputRate);
  bool IsOpen() const { return m_converter != nullptr; }

  // Consumes up to `frames` input frames and makes up to kOutputFrames frames
  // in Output(); returns the frames made and sets `consumed`.
  size_t Process(const float* input, size_t frames, size_t* consumed);
  // After the last input: returns frames made in Output(), 0 when empty.
  size_t Flush();
  const float* Output() const { return m_output; }

 private:
  soxr* m_converter = nullptr;
  float m_output[kOutputFrames * 2];
};

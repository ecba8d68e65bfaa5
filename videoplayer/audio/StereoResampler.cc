#include "audio/StereoResampler.h"

#include <soxr.h>

StereoResampler::~StereoResampler() {
  if (m_converter != nullptr) soxr_delete(m_converter);
}

bool StereoResampler::Open(double inputRate, double outputRate) {
  if (m_converter != nullptr) soxr_delete(m_converter);
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no threads of its own
  m_converter = soxr_create(inputRate, outputRate, 2, &error, &io, &quality, &runtime);
  if (error != nullptr && m_converter != nullptr) {
    soxr_delete(m_converter);
    m_converter = nullptr;
  }
  return m_converter != nullptr;
}

size_t StereoResampler::Process(const float* input, size_t frames, size_t* consumed) {
  size_t made = 0;
  *consumed = 0;
  if (soxr_process(m_converter, input, frames, consumed, m_output, kOutputFrames, &made) !=
      nullptr) {
    *consumed = frames;  // a failing converter drops its input rather than stall
    return 0;
  }
  return made;
}

size_t StereoResampler::Flush() {
  size_t made = 0;
  // A null input tells soxr that the input has ended. One call yields at most 4096 frames, so the
  // caller repeats it until 0 comes back, which a failure returns too.
  if (soxr_process(m_converter, nullptr, 0, nullptr, m_output, kOutputFrames, &made) != nullptr) {
    return 0;
  }
  return made;
}

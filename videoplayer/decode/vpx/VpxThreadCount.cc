#include "decode/vpx/VpxThreadCount.h"

#include <algorithm>

VpxThreadCount::VpxThreadCount(uint32_t full) : m_full(std::max(full, 1u)), m_current(m_full) {}

void VpxThreadCount::OnPicture(bool outputFull) {
  ++m_pictures;
  if (outputFull) ++m_ahead;
}

uint32_t VpxThreadCount::AtKeyFrame(uint32_t width, uint32_t height) {
  if (m_pictures < kWindow) return m_current;
  const double share = static_cast<double>(m_ahead) / m_pictures;
  if (share >= kAheadShare) {
    m_current = ForPictureSize(width, height, m_full);
  } else if (share < kBehindShare) {
    m_current = m_full;
  }
  m_pictures = 0;
  m_ahead = 0;
  return m_current;
}

uint32_t VpxThreadCount::ForPictureSize(uint32_t width, uint32_t height, uint32_t full) {
  const uint64_t samples = uint64_t{width} * height;
  const uint64_t threads = (samples + kSamplesPerThread - 1) / kSamplesPerThread;
  return static_cast<uint32_t>(std::clamp<uint64_t>(threads, 1, std::max(full, 1u)));
}

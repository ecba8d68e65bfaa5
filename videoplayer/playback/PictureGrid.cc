#include "playback/PictureGrid.h"

#include <cmath>

#include "media/MediaTime.h"

void PictureGrid::Add(int64_t timestamp) {
  if (m_number >= 0 && timestamp <= m_last) return;
  double regular = 0;
  if (m_count >= kLeast && !OnLine(timestamp, &regular)) Reset();
  ++m_number;
  m_times[static_cast<uint64_t>(m_number) % kSpan] = timestamp;
  if (m_count < kSpan) ++m_count;
  m_last = timestamp;
  Fit();
}

int64_t PictureGrid::Regular(int64_t timestamp) const {
  double regular = 0;
  if (m_count < kLeast || !OnLine(timestamp, &regular)) return timestamp;
  return SaturatingAdd(m_origin, static_cast<int64_t>(std::llround(regular)));
}

void PictureGrid::Reset() {
  m_number = -1;
  m_count = 0;
}

// The nearest grid time to `timestamp` (relative to m_origin), and whether
// the timestamp lies within the tolerance of it.
bool PictureGrid::OnLine(int64_t timestamp, double* regular) const {
  if (m_slope <= 0) return false;
  const double relative = static_cast<double>(timestamp - m_origin) - m_offset;
  const double steps = std::round(relative / m_slope);
  *regular = m_offset + steps * m_slope;
  return std::fabs(static_cast<double>(timestamp - m_origin) - *regular) <=
         static_cast<double>(kTolerance);
}

// Least squares over the pictures held, in numbers and times relative to the
// first of them (small values, exact in doubles).
void PictureGrid::Fit() {
  m_first = m_number - static_cast<int64_t>(m_count) + 1;
  m_origin = m_times[static_cast<uint64_t>(m_first) % kSpan];
  double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
  for (int64_t n = m_first; n <= m_number; ++n) {
    const double x = static_cast<double>(n - m_first);
    const double y = static_cast<double>(m_times[static_cast<uint64_t>(n) % kSpan] - m_origin);
    sumX += x;
    sumY += y;
    sumXX += x * x;
    sumXY += x * y;
  }
  const double count = m_count;
  const double spread = count * sumXX - sumX * sumX;
  m_slope = spread > 0 ? (count * sumXY - sumX * sumY) / spread : 0;
  m_offset = (sumY - m_slope * sumX) / count;
}

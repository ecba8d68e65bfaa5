#include "HostAudioChannel.h"

#include <algorithm>

namespace {
constexpr uint64_t kNsPerSecond = 1000000000ull;
}

void HostAudioChannel::Update(uint64_t nowNs, std::vector<float>* fresh) {
  uint64_t elapsed = nowNs > m_lastNs ? nowNs - m_lastNs : 0;
  m_lastNs = std::max(m_lastNs, nowNs);
  if (m_queue.empty()) {
    m_owed = 0;
    return;
  }
  // 10 ms adds 10,000,000 * 96,000 = 9.6e11, so 960 floats fall due; 128 bits keep long gaps from
  // overflowing.
  m_owed += static_cast<unsigned __int128>(elapsed) * kFloatsPerSecond;
  uint64_t due = static_cast<uint64_t>(m_owed / kNsPerSecond);
  uint64_t count = std::min<uint64_t>(due, m_queue.size());
  for (uint64_t i = 0; i < count; ++i) {
    if (m_record.size() < kRecordLimit) m_record.push_back(m_queue.front());
    if (fresh != nullptr) fresh->push_back(m_queue.front());
    m_queue.pop_front();
  }
  m_played += count;
  // The fraction of a float left over carries to the next call, so frequent updates lose no time.
  m_owed = m_queue.empty() ? 0 : m_owed - static_cast<unsigned __int128>(count) * kNsPerSecond;
}

uint32_t HostAudioChannel::Room() const {
  uint32_t free =
      m_queue.size() >= kCapacity ? 0 : kCapacity - static_cast<uint32_t>(m_queue.size());
  return std::min(free, m_roomLimit);
}

void HostAudioChannel::Queue(const float* samples, uint32_t count) {
  m_queue.insert(m_queue.end(), samples, samples + count);
}

void HostAudioChannel::DropQueued() {
  m_queue.clear();
  m_owed = 0;
}

void HostAudioChannel::SetPosition(uint32_t position) {
  m_positionOffset = static_cast<uint64_t>(position) - m_played;  // wraps as the counter does
}

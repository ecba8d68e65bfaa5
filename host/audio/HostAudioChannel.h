// HostAudioChannel: one channel of the stand-in host audio engine. It plays
// the interleaved stereo floats queued on it at 48 000 frames (96 000 floats)
// per second on the engine clock and counts the floats played. Every
// operation first brings the channel up to `nowNs`, so the result depends
// only on the clock readings of the calls. An empty channel plays nothing and
// its position stands still.
//
// Not thread-safe: HostAudioChannels serialises every call under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class HostAudioChannel {
 public:
  static constexpr uint32_t kFloatsPerSecond = 96000;
  // What the channel can hold before it reports no room.
  static constexpr uint32_t kCapacity = 65536;
  // Played floats kept for inspection (later ones are only counted).
  static constexpr size_t kRecordLimit = 16u << 20;

  explicit HostAudioChannel(uint64_t nowNs) : m_lastNs(nowNs) {}

  // Plays what the time since the last update covers; the floats played are
  // also appended to `fresh` when it is given.
  void Update(uint64_t nowNs, std::vector<float>* fresh = nullptr);

  // Room left in floats: the free capacity, capped by SetRoomLimit.
  uint32_t Room() const;
  void Queue(const float* samples, uint32_t count);
  // Drops what is queued and not yet played; the position stays.
  void DropQueued();

  uint32_t Position() const { return static_cast<uint32_t>(m_played + m_positionOffset); }
  void SetPosition(uint32_t position);
  void SetRoomLimit(uint32_t floats) { m_roomLimit = floats; }
  size_t QueuedCount() const { return m_queue.size(); }
  const std::vector<float>& Played() const { return m_record; }
  uint64_t PlayedCount() const { return m_played; }

 private:
  std::deque<float> m_queue;
  std::vector<float> m_record;
  uint64_t m_lastNs;
  // Time owed, in units of 1e-9 floats; 0 while idle.
  unsigned __int128 m_owed = 0;
  uint64_t m_played = 0;
  uint64_t m_positionOffset = 0;
  uint32_t m_roomLimit = UINT32_MAX;
};

// WaveOutStream: the playback state of one open handle of the virtual
// wave-output device. It plays its queued blocks in order at the format's
// sample rate against the engine clock: every operation first brings the
// stream up to `nowNs`, so the result depends only on the clock readings of
// the calls, never on how often it is brought up to date.
//
// Not thread-safe: the device serialises every call under its own lock. The
// stream does not own the headers or their samples; the application keeps
// them alive while they are queued.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "WaveOut.h"

// What a device played: the bytes, kept up to kLimit (later ones are only
// counted), and the count of every byte played.
struct PlayedRecord {
  static constexpr size_t kLimit = 64u << 20;
  std::vector<uint8_t> bytes;
  uint64_t totalBytes = 0;

  void Append(const uint8_t* data, size_t count);
  void Clear() {
    bytes.clear();
    totalBytes = 0;
  }
};

class WaveOutStream {
 public:
  WaveOutStream(const WAVEFORMATEX& format, uint64_t nowNs);
  WaveOutStream(const WaveOutStream&) = delete;
  WaveOutStream& operator=(const WaveOutStream&) = delete;

  // True for the formats the device plays: 16-bit PCM, 1 to 8 channels, a
  // rate from 1 Hz to 384 kHz and consistent block sizes.
  static bool IsSupported(const WAVEFORMATEX& format);

  // Plays what the time since the last update covers; the bytes played are
  // added to `played`. Blocks that finish are marked WHDR_DONE.
  void Update(uint64_t nowNs, PlayedRecord& played);

  void Queue(WAVEHDR* header);
  void Pause() { m_paused = true; }
  void Restart() { m_paused = false; }
  // Marks every queued block done and returns the position to 0.
  void Reset();

  uint64_t PositionSamples() const { return m_samplesPlayed; }
  uint32_t BlockAlign() const { return m_format.nBlockAlign; }
  const WAVEFORMATEX& Format() const { return m_format; }
  bool IsPaused() const { return m_paused; }
  bool IsQueued(const WAVEHDR* header) const;
  size_t QueuedCount() const { return m_queue.size(); }
  // Engine-clock ns from the last update until the front block has played;
  // UINT64_MAX while paused or idle (nothing will finish by itself).
  uint64_t NsUntilFrontDone() const;

 private:
  // Plays up to `samples` samples from the queue; returns how many it played.
  uint64_t Play(uint64_t samples, PlayedRecord& played);
  static void MarkDone(WAVEHDR* header);

  WAVEFORMATEX m_format;
  std::deque<WAVEHDR*> m_queue;
  uint32_t m_frontOffset = 0;  // bytes of the front block already played
  uint64_t m_lastNs;
  // Time owed to the stream, in units of 1e-9 samples; below one sample
  // after each update while blocks are queued, 0 while idle.
  unsigned __int128 m_owed = 0;
  uint64_t m_samplesPlayed = 0;
  bool m_paused = false;
};

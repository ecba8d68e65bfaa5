// TimeStretcher: plays interleaved 16-bit PCM (1 to 8 channels, in the
// decoders' WAVE order, which it keeps) faster or slower by a playback rate
// with its pitch kept, through SoundTouch's overlap-add stretch.
//
// The caller puts decoded blocks in and receives stretched ones: n input
// frames at rate r come out as about n / r frames. The stretch keeps about
// a processing window of input (tens of ms) until more arrives; Flush at the
// end of the stream pushes it all out, Clear (a seek) drops it.
//
// The bypass: at exactly 1.0, from a clean start (nothing put yet, or since
// a Clear or a drained Flush), IsBypassed() is true and a caller hands its
// blocks on untouched without calling Put, so rate 1.0 costs nothing and is
// bit-exact. A caller that calls Put anyway gets the same samples back from
// Receive, copied. A change back to 1.0 while the stretch holds sound keeps
// it running at tempo 1.0 (no gap, no click) until the next Clear or Flush.
//
// A rate change applies to the frames put after it; the stretch carries its
// state over, so the sound joins without a click (the frames of its window
// not yet processed, a few tens of ms at most, take the new rate too).
// Receive hands out frames of one rate at a time and LastRate() says which,
// so a clock (StretchTimeline) can map them back to media time.
//
// Errors are results: an allocation failure or a refusal of the library is
// reported, never thrown.
//
// Owns the library's state (SoundTouch's own heap, untracked) and the
// pass-through buffer (tracked, "TimeStretcher::PassThrough"). Put copies
// the caller's samples and Receive writes into the caller's buffer: nothing
// of the caller's is kept past a call. Not copyable. Not thread-safe: one
// thread calls everything (the one that feeds the sink from the decoder's
// queue); a clock read on another thread takes HeldInputFrames and
// LastRate under the lock that thread holds while it calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace soundtouch {
class SoundTouch;
}

class TimeStretcher {
 public:
  enum class Result { kOk, kBadArgument, kNotOpen, kOutOfMemory, kLibraryFailed };

  static constexpr double kMinRate = 0.25;
  static constexpr double kMaxRate = 4.0;
  static constexpr uint32_t kMaxChannels = 8;

  TimeStretcher();
  ~TimeStretcher();
  TimeStretcher(const TimeStretcher&) = delete;
  TimeStretcher& operator=(const TimeStretcher&) = delete;

  // Sets up for `channels` (1..8) at `sampleRate` Hz, at rate 1.0, empty.
  Result Open(uint32_t channels, int32_t sampleRate);
  bool IsOpen() const { return m_library != nullptr; }
  uint32_t Channels() const { return m_channels; }

  // The rate (kMinRate..kMaxRate, not NaN) of the frames put from now on.
  Result SetRate(double rate);
  double Rate() const { return m_rate; }
  // True when the caller may hand its blocks on untouched instead of Put.
  bool IsBypassed() const;

  // Takes `frames` interleaved frames. On a failure the frames are dropped.
  Result Put(const int16_t* samples, uint32_t frames);
  // Up to `maxFrames` stretched frames into `out`, all of one rate; 0 when
  // nothing is ready.
  uint32_t Receive(int16_t* out, uint32_t maxFrames);
  // The rate the frames of the last Receive were stretched with.
  double LastRate() const { return m_lastRate; }
  // The end of the stream: what the stretch still holds becomes ready.
  Result Flush();
  // Drops everything held (input and ready output); the rate stays.
  void Clear();

  // The input frames put whose stretched sound has not yet been received:
  // the media time of the next frame received is that of the frame put
  // last minus this many input frames.
  uint64_t HeldInputFrames() const;

 private:
  // Input still to come out at one rate (as input frames: fractions occur).
  struct Segment {
    double inputFrames;
    double rate;
  };
  static constexpr size_t kMaxSegments = 16;
  static constexpr uint32_t kChunkFrames = 512;

  bool LibraryIdle() const;
  Result PutThrough(const int16_t* samples, uint32_t frames);
  Result PutStretched(const int16_t* samples, uint32_t frames);
  uint32_t ReceiveThrough(int16_t* out, uint32_t maxFrames);
  uint32_t ReceiveStretched(int16_t* out, uint32_t maxFrames);
  void AddSegment(uint32_t frames);
  void Consume(uint32_t outputFrames);
  bool ReservePassThrough(size_t frames);

  std::unique_ptr<soundtouch::SoundTouch> m_library;
  uint32_t m_channels = 0;
  double m_rate = 1.0;
  double m_libraryTempo = 1.0;
  double m_lastRate = 1.0;
  bool m_flushed = false;
  Segment m_segments[kMaxSegments] = {};
  size_t m_segmentCount = 0;
  // Frames put while bypassed, handed back unchanged (before any stretched).
  int16_t* m_through = nullptr;
  size_t m_throughCapacity = 0;  // frames
  size_t m_throughBegin = 0;
  size_t m_throughEnd = 0;
  float m_scratch[kChunkFrames * kMaxChannels] = {};
};

// Helpers of the audio sink tests: sinks made concrete with trivial engine
// object plumbing (FakeRoot.h, IgnoreReferences), and a hand-filled PCM queue
// whose frames come back to it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FakeRoot.h"
#include "TestSupport.h"
#include "media/FrameQueue.h"
#include "media/Metadata.h"
#include "vesk.h"

namespace test {

// The decoder's side of a sink: a PCM queue filled by hand. Frames come back
// here and are counted; samples are taken from a running counter unless
// given, so the played PCM shows which frames played.
class PcmSource final : public FrameOwner<PcmFrame> {
 public:
  using Queue = FrameQueue<PcmFrame, CountLimit>;

  explicit PcmSource(uint32_t channels, int32_t rate, uint32_t limit = 1000)
      : m_queue({limit}, this) {
    metadata.channels = channels;
    metadata.sampleRate = rate;
    metadata.bitsPerSample = 16;
  }

  void ReturnFrame(PcmFrame* frame) override {
    ++returned;
    ZEMFreeWithTracking(frame);
  }

  void PushMarker(int64_t timestamp) {
    PcmFrame* marker = PcmFrame::Allocate({0, 0});
    marker->timestamp = timestamp;
    Push(marker);
  }

  // A frame of `sampleCount` samples per channel with the given values, or
  // with the next values of the running counter when `values` is empty.
  std::vector<int16_t> PushSamples(uint32_t sampleCount, std::vector<int16_t> values = {},
                                   uint32_t channels = 0) {
    if (channels == 0) channels = metadata.channels;
    PcmFrame* frame = PcmFrame::Allocate({channels, sampleCount});
    if (values.empty()) {
      for (uint32_t i = 0; i < channels * sampleCount; ++i) values.push_back(m_next++);
    }
    std::copy(values.begin(), values.end(), frame->samples);
    Push(frame);
    return values;
  }

  void Finish() { m_queue.SetFinished(); }
  Queue* queue() { return &m_queue; }

  AudioMetadata metadata;
  std::atomic<int> pushed{0};
  std::atomic<int> returned{0};

 private:
  void Push(PcmFrame* frame) {
    ++pushed;
    m_queue.Push(frame);
  }

  int16_t m_next = 1;
  Queue m_queue;  // last: its frames come back while the counters still live
};

inline std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace test

// PcmDecoderFixture: the fixture the audio decoder tests share. It reads a
// WebM fixture, creates the decoder through CreateAudioDecoder, feeds it the
// fixture's audio packets and collects the PCM blocks it delivers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "decode/IAudioDecoder.h"
#include "TestPacket.h"
#include "TestSupport.h"
#include "TestWebmReader.h"

namespace test {

inline uint64_t LiveBlocks(const char* tag) { return vesk_host::TrackedByTag()[tag].blocks; }

// A delivered PCM block, copied out of the decoder's pool.
struct PcmBlock {
  int64_t timestamp;
  uint32_t channels;
  uint32_t sampleCount;
  std::vector<int16_t> samples;
  bool IsStartMarker() const { return channels == 0 && sampleCount == 0; }
};

template <typename Decoder>
class PcmDecoderFixture : public TrackedLeakCheck {
 protected:
  void Load(const std::string& fixture) {
    m_media = ReadWebm(fixture + ".webm");
    ASSERT_TRUE(m_media.ok);
    CheckLoaded();
    if (HasFatalFailure()) return;
    m_metadata = m_media.audio;
  }
  // Further checks of m_media once read.
  virtual void CheckLoaded() {}
  void Open(const std::string& fixture) {
    Load(fixture);
    Start();
  }
  void Start() {
    m_decoder = static_cast<Decoder*>(CreateAudioDecoder(&m_metadata, &m_packets).release());
    ASSERT_NE(m_decoder, nullptr);
  }

  void TearDown() override {
    Close();
    m_media = WebmContents();  // the header blobs are tracked blocks
    m_metadata = AudioMetadata();
    TrackedLeakCheck::TearDown();
  }
  void Close() {
    m_packets.SetFinished();
    delete m_decoder;
    m_decoder = nullptr;
  }

  int64_t Ts(size_t i) const { return m_media.audioPackets[i].timestamp; }
  void Push(size_t i, bool preroll = false) {
    m_packets.Push(new Packet(m_media.audioPackets[i], preroll));
  }
  void PushRange(size_t first, size_t end, bool preroll = false) {
    for (size_t i = first; i < end; ++i) Push(i, preroll);
  }
  FrameQueue<PcmFrame, CountLimit>& Output() { return *m_decoder->GetFrameQueue(); }

  // Every block until the output is finished and empty.
  std::vector<PcmBlock> DrainUntilFinished() {
    std::vector<PcmBlock> blocks;
    test::DrainUntilFinished(Output(), [&](OwnedFrame<PcmFrame> f) {
      blocks.push_back({f->timestamp, f->channels, f->sampleCount,
                        std::vector<int16_t>(f->samples,
                                             f->samples + size_t{f->channels} * f->sampleCount)});
    });
    return blocks;
  }

  std::vector<PcmBlock> DecodeWhole() {
    PushRange(0, m_media.audioPackets.size());
    m_packets.SetFinished();
    return DrainUntilFinished();
  }

  static std::vector<int16_t> Samples(const std::vector<PcmBlock>& blocks) {
    std::vector<int16_t> all;
    for (const PcmBlock& b : blocks) all.insert(all.end(), b.samples.begin(), b.samples.end());
    return all;
  }

  WebmContents m_media;
  AudioMetadata m_metadata;
  FrameQueue<IEncodedFrame, SpanLimit> m_packets{SpanLimit{std::numeric_limits<int64_t>::max()}};
  Decoder* m_decoder = nullptr;
};

}  // namespace test

// PcmDecoderFixture: the fixture the audio decoder tests share. It reads a
// WebM fixture, creates the decoder through CreateAudioDecoder, feeds it the
// fixture's audio packets and collects the PCM blocks it delivers.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "TestPacket.h"
#include "TestSupport.h"
#include "TestWebmReader.h"
#include "decode/audio/IAudioDecoder.h"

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
      blocks.push_back(
          {f->timestamp, f->channels, f->sampleCount,
           std::vector<int16_t>(f->samples, f->samples + size_t{f->channels} * f->sampleCount)});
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

  // A decoder may gather the blocks of consecutive packets into one: what
  // matters is the samples and the media time of each. `starts` gives, per
  // packet, the sample frame (counted from the start marker) it begins at
  // and its media time; every block of `blocks` from `first` on (none of
  // them a marker) must begin where a packet does and carry its time, and
  // together they hold `frames` sample frames.
  static void ExpectBlocksBeginAtPackets(const std::vector<PcmBlock>& blocks, size_t first,
                                         const std::map<uint64_t, int64_t>& starts,
                                         uint64_t frames) {
    uint64_t at = 0;
    for (size_t i = first; i < blocks.size(); ++i) {
      ASSERT_FALSE(blocks[i].IsStartMarker()) << "block " << i;
      auto found = starts.find(at);
      ASSERT_NE(found, starts.end())
          << "block " << i << " begins at sample frame " << at << ", inside a packet";
      EXPECT_EQ(blocks[i].timestamp, found->second) << "block " << i << " at sample frame " << at;
      at += blocks[i].sampleCount;
    }
    EXPECT_EQ(at, frames);
  }

  WebmContents m_media;
  AudioMetadata m_metadata;
  FrameQueue<IEncodedFrame, SpanLimit> m_packets{SpanLimit{std::numeric_limits<int64_t>::max()}};
  Decoder* m_decoder = nullptr;
};

}  // namespace test

#include "TestWebmReader.h"

#include <cstdio>
#include <webm/callback.h>
#include <webm/file_reader.h>
#include <webm/webm_parser.h>

namespace test {
namespace {

class Collector : public webm::Callback {
 public:
  explicit Collector(WebmContents& out) : m_out(out) {}

  webm::Status OnInfo(const webm::ElementMetadata&, const webm::Info& info) override {
    // The scale is the number of nanoseconds per timecode tick; Begin multiplies by it, so a
    // packet made earlier would use the default of 1000000, one millisecond.
    m_scale = info.timecode_scale.value();
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnTrackEntry(const webm::ElementMetadata&, const webm::TrackEntry& track) override {
    const std::string& codec = track.codec_id.value();
    if (m_videoTrack == 0 && (codec == "V_VP8" || codec == "V_VP9" || codec == "V_AV1")) {
      m_videoTrack = track.track_number.value();
      m_out.video.codec = codec == "V_VP8"   ? VideoCodec::VP8
                          : codec == "V_AV1" ? VideoCodec::AV1
                                             : VideoCodec::VP9;
      m_out.video.width = static_cast<uint32_t>(track.video.value().pixel_width.value());
      m_out.video.height = static_cast<uint32_t>(track.video.value().pixel_height.value());
      m_out.video.hasAlpha = track.video.value().alpha_mode.value() != 0;
    } else if (m_audioTrack == 0 && (codec == "A_VORBIS" || codec == "A_OPUS")) {
      m_audioTrack = track.track_number.value();
      m_out.audio.codec = codec == "A_VORBIS" ? AudioCodec::Vorbis : AudioCodec::Opus;
      m_out.seekPreRoll = track.seek_pre_roll.value();
      m_out.audio.codecDelay = static_cast<int64_t>(track.codec_delay.value());
      m_out.audio.channels = static_cast<uint32_t>(track.audio.value().channels.value());
      m_out.audio.bitsPerSample = static_cast<uint32_t>(track.audio.value().bit_depth.value());
      m_out.audio.sampleRate = static_cast<int32_t>(track.audio.value().sampling_frequency.value());
      const std::vector<uint8_t>& priv = track.codec_private.value();
      if (codec == "A_VORBIS") {
        SplitXiph(priv);
      } else {
        m_out.audio.setupData[0].Assign(priv.data(), static_cast<uint32_t>(priv.size()));
      }
    }
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnClusterBegin(const webm::ElementMetadata&, const webm::Cluster& cluster,
                              webm::Action* action) override {
    m_clusterTimecode = static_cast<int64_t>(cluster.timecode.value());
    *action = webm::Action::kRead;
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnSimpleBlockBegin(const webm::ElementMetadata&, const webm::SimpleBlock& block,
                                  webm::Action* action) override {
    return Begin(block, action);
  }
  webm::Status OnSimpleBlockEnd(const webm::ElementMetadata&, const webm::SimpleBlock&) override {
    Finish();
    return webm::Status(webm::Status::kOkCompleted);
  }
  webm::Status OnBlockBegin(const webm::ElementMetadata&, const webm::Block& block,
                            webm::Action* action) override {
    return Begin(block, action);
  }
  webm::Status OnBlockGroupEnd(const webm::ElementMetadata&,
                               const webm::BlockGroup& group) override {
    if (m_current != nullptr) {
      m_current->discardPadding = group.discard_padding.value();
      for (const auto& more : group.additions.value().block_mores) {
        if (more.value().id.value() == 1) {
          m_current->hasAlpha = true;
          m_current->alpha = more.value().data.value();
        }
      }
    }
    Finish();
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnFrame(const webm::FrameMetadata&, webm::Reader* reader,
                       uint64_t* remaining) override {
    // The base class skips the bytes of a block that is not being collected, which keeps the
    // parser in step with the file.
    if (m_current == nullptr) return webm::Callback::OnFrame({}, reader, remaining);
    // Each frame becomes its own chunk, so a laced block gives one packet with several chunks.
    std::vector<uint8_t>& chunk = m_current->chunks.emplace_back(*remaining);
    size_t done = 0;
    while (*remaining > 0) {
      uint64_t read = 0;
      webm::Status status =
          reader->Read(static_cast<size_t>(*remaining), chunk.data() + done, &read);
      done += read;
      *remaining -= read;
      // A partial read is no error: the loop asks again for the rest, writing after the bytes
      // already stored.
      if (!status.ok() && status.code != webm::Status::kOkPartial) return status;
      // Without this exit, a reader that delivers nothing would keep the loop running forever.
      if (read == 0 && *remaining > 0) return status;
    }
    return webm::Status(webm::Status::kOkCompleted);
  }

 private:
  webm::Status Begin(const webm::Block& block, webm::Action* action) {
    *action = webm::Action::kRead;
    std::vector<PacketData>* list = nullptr;
    if (block.track_number == m_videoTrack) list = &m_out.videoPackets;
    if (block.track_number == m_audioTrack) list = &m_out.audioPackets;
    m_current = nullptr;
    if (list != nullptr) {
      m_current = &list->emplace_back();
      m_current->timestamp = (m_clusterTimecode + block.timecode) * static_cast<int64_t>(m_scale);
    }
    return webm::Status(webm::Status::kOkCompleted);
  }
  void Finish() { m_current = nullptr; }

  // Xiph lacing: packet count - 1, the sizes of all but the last packet as
  // runs of 255, then the packets.
  void SplitXiph(const std::vector<uint8_t>& data) {
    // The first byte is the packet count less one, so 2 stands for the three Vorbis headers;
    // anything else leaves setupData unfilled.
    if (data.empty() || data[0] != 2) return;
    size_t pos = 1;
    uint32_t sizes[2] = {0, 0};
    // A size is the sum of its 255 bytes and the first smaller byte: 2, 30, 255, 45 gives sizes 30
    // and 300, with the first packet at offset 4 and the third at 334.
    for (uint32_t& size : sizes) {
      while (pos < data.size() && data[pos] == 255) size += data[pos++];
      if (pos >= data.size()) return;
      size += data[pos++];
    }
    // Checked before any Assign, so sizes that run past the end leave all three headers unset.
    if (pos + sizes[0] + sizes[1] > data.size()) return;
    m_out.audio.setupData[0].Assign(data.data() + pos, sizes[0]);
    m_out.audio.setupData[1].Assign(data.data() + pos + sizes[0], sizes[1]);
    size_t third = pos + sizes[0] + sizes[1];
    m_out.audio.setupData[2].Assign(data.data() + third,
                                    static_cast<uint32_t>(data.size() - third));
  }

  WebmContents& m_out;
  uint64_t m_scale = 1000000;
  int64_t m_clusterTimecode = 0;
  uint64_t m_videoTrack = 0;
  uint64_t m_audioTrack = 0;
  PacketData* m_current = nullptr;
};

}  // namespace

WebmContents ReadWebmFile(const std::string& path) {
  WebmContents contents;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return contents;
  // The reader takes ownership of the file and closes it when it is destroyed.
  webm::FileReader reader(file);
  Collector collector(contents);
  webm::WebmParser parser;
  // A file that fails to open or parse leaves ok false, though packets collected before a parse
  // error stay in the lists.
  contents.ok = parser.Feed(&collector, &reader).completed_ok();
  return contents;
}

}  // namespace test

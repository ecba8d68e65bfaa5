// Sixteen VideoPlayers over different fixtures play at the same time, with
// and without sinks, on the manual engine clock. Every picture written into a
// player's texture is checked against the reference decode of its fixture:
// the fixture's pictures decoded alone (their planes equal ffmpeg's decode,
// tests/media/expected/) and converted to BGRA. Afterwards nothing may be
// left: no tracked block, no thread.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioSinkTestSupport.h"
#include "FakeStream.h"
#include "FakeTexture.h"
#include "MakeObject.h"
#include "TestExpected.h"
#include "TestSupport.h"
#include "TestWebmReader.h"
#include "audio/Audio2Sink.h"
#include "audio/HostAudioChannels.h"
#include "audio/WaveOutAudioSink.h"
#include "audio/WaveOutDevice.h"
#include "decode/convert/ConvertPicture.h"
#include "decode/vpx/VpxPictureDecoder.h"
#include "playback/VideoPlayer.h"
#include "playback/VideoPlayerDeleter.h"
#include "streams/FileStream.h"

namespace {

constexpr uint64_t kMs = 1000000;
// 10 ms engine frames: each 67 ms picture is due for several frames, so on
// this clock none is superseded before it was written.
constexpr uint64_t kFrameNs = 10 * kMs;
constexpr int kFrameLimit = 3000;  // 30 s of engine time; the fixtures last 2 s
constexpr auto kWallLimit = std::chrono::seconds(120);

enum class Sink { None, WaveOut, Audio2 };

struct LoadCase {
  const char* fixture;
  uint32_t audioTrack;
  Sink sink;
};

// Every playable fixture of 2 s (the 64 s one would only add time), one of
// them with each of its audio tracks. Audio alone plays only into a sink
// (without one the parser reads no track at all).
const LoadCase kCases[] = {
    {"vp8_vorbis.webm", 0, Sink::WaveOut},
    {"vp9_vorbis_48k.webm", 0, Sink::Audio2},
    {"vp8_alpha.webm", 0, Sink::None},
    {"vp9_alpha.webm", 0, Sink::None},
    {"vp9_444.webm", 0, Sink::None},
    {"odd_161x121_vp8.webm", 0, Sink::None},
    {"odd_161x121_vp9.webm", 0, Sink::None},
    {"video_only.webm", 0, Sink::WaveOut},
    {"no_cues.webm", 0, Sink::Audio2},
    {"no_duration.webm", 0, Sink::WaveOut},
    {"two_audio_tracks.webm", 0, Sink::WaveOut},
    {"two_audio_tracks.webm", 1, Sink::Audio2},
    {"with_subtitles.webm", 0, Sink::None},
    {"audio_only.webm", 0, Sink::WaveOut},
    {"audio_only_mono_48k.webm", 0, Sink::Audio2},
    {"fractional_rate.webm", 0, Sink::WaveOut},
};

size_t ThreadCount() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

std::vector<uint32_t> PlaneChecksums(const YuvFrame& f) {
  const size_t luma = size_t{f.width} * f.height;
  const size_t chroma = size_t{f.ChromaWidth()} * f.ChromaHeight();
  std::vector<uint32_t> crcs = {test::Crc32(f.planeY, luma), test::Crc32(f.planeU, chroma),
                                test::Crc32(f.planeV, chroma)};
  if (f.planeA != nullptr) crcs.push_back(test::Crc32(f.planeA, luma));
  return crcs;
}

// The fixture's pictures as the player should show them. Where the fixture
// has reference planes, each decoded picture must equal them first.
std::vector<test::TexturePicture> ReferencePictures(const std::string& fixture) {
  test::WebmContents media = test::ReadWebm(fixture);
  EXPECT_TRUE(media.ok) << fixture;
  if (media.videoPackets.empty()) return {};
  std::vector<test::ExpectedPicture> planes =
      test::ReadExpectedPlanes(fixture.substr(0, fixture.size() - 5));
  std::vector<test::TexturePicture> pictures;
  VpxPictureDecoder decoder(media.video.codec);
  decoder.Open();
  for (const test::PacketData& packet : media.videoPackets) {
    for (const auto& chunk : packet.chunks) {
      EXPECT_TRUE(decoder.DecodeAlpha(packet.hasAlpha, packet.alpha.data(),
                                      static_cast<uint32_t>(packet.alpha.size())));
      EXPECT_TRUE(decoder.DecodeMain(chunk.data(), static_cast<uint32_t>(chunk.size())));
      decoder.TakePictures([](const YuvFrame::Geometry& g) { return YuvFrame::Allocate(g); },
                           [&](YuvFrame* yuv) {
                             size_t index = pictures.size();
                             if (!planes.empty()) {
                               EXPECT_LT(index, planes.size());
                               if (index < planes.size()) {
                                 EXPECT_EQ(PlaneChecksums(*yuv), planes[index].crcs)
                                     << fixture << " picture " << index;
                               }
                             }
                             VideoFrame* bgra = VideoFrame::Allocate({yuv->width, yuv->height});
                             ConvertPicture(*yuv, *bgra);
                             test::TexturePicture p;
                             p.width = bgra->width;
                             p.height = bgra->height;
                             p.crc = test::Crc32(bgra->pixels, size_t{p.width} * p.height * 4);
                             std::copy(bgra->averageColor, bgra->averageColor + 4, p.color.begin());
                             pictures.push_back(p);
                             ZEMFreeWithTracking(bgra);
                             ZEMFreeWithTracking(yuv);
                           });
    }
  }
  if (!planes.empty()) {
    EXPECT_EQ(pictures.size(), planes.size()) << fixture;
  }
  return pictures;
}

// One player of the load, with everything it plays from and into.
struct Rig {
  const LoadCase* c = nullptr;
  int32_t channel = 0;
  std::vector<test::TexturePicture> reference;
  std::unique_ptr<test::FakeStream> stream;
  std::unique_ptr<test::FakeRoot<WaveOutAudioSink, test::IgnoreReferences>> waveOut;
  std::unique_ptr<test::FakeRoot<Audio2Sink, test::IgnoreReferences>> audio2;
  RootRefLockWR<test::FakeTexture>* texture = nullptr;
  RootRefLockWR<VideoPlayer>* player = nullptr;

  IAudioSinkExposed* SinkObject() {
    if (waveOut) return waveOut.get();
    if (audio2) return audio2.get();
    return nullptr;
  }
};

class LoadPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk_host::SetManualClock(true);
    vesk_host::ResetWaveOut();
    // The deleter's list is made once, before the counts are taken.
    VideoPlayerDeleter::ScheduleDestruction(nullptr, nullptr, nullptr);
    ASSERT_TRUE(CollectDestroyed());
    m_threadsBefore = ThreadCount();
    m_blocksBefore = test::BlocksBesidesTheDeleter();
  }

  static bool CollectDestroyed() {
    return test::Eventually([] {
      vesk_host::Tick();
      return VideoPlayerDeleter::GetPendingCount() == 0;
    });
  }

  void Make(Rig& rig, const LoadCase& c, int32_t channel) {
    rig.c = &c;
    rig.channel = channel;
    rig.reference = ReferencePictures(c.fixture);
    rig.stream = std::make_unique<test::FakeStream>(
        std::make_unique<FileStream>(test::MediaPath(c.fixture)));
    if (c.sink == Sink::WaveOut) {
      rig.waveOut = std::make_unique<test::FakeRoot<WaveOutAudioSink, test::IgnoreReferences>>();
    } else if (c.sink == Sink::Audio2) {
      vesk_host::ResetAudioChannel(channel);
      rig.audio2 = std::make_unique<test::FakeRoot<Audio2Sink, test::IgnoreReferences>>();
      rig.audio2->Initialize(&vesk_host::Audio2QueueSamples, &vesk_host::Audio2StreamPosition,
                             channel);
    }
    rig.player = test::MakeObject<VideoPlayer>();
    ASSERT_TRUE(
        rig.player->Initialize(rig.stream.get(), rig.SinkObject(), c.audioTrack, false).IsOk());
    if (!rig.reference.empty()) {
      rig.texture = test::MakeObject<test::FakeTexture>(
          rig.reference[0].width, rig.reference[0].height, test::FakeTexture::kPictures);
      rig.player->SetTexture(rig.texture);
    }
  }

  size_t m_threadsBefore = 0;
  vesk_host::TrackedTotals m_blocksBefore;
};

TEST_F(LoadPlaybackTest, SixteenPlayersPlayTheirFixturesToTheEndWithEveryPictureRight) {
  std::vector<Rig> rigs(std::size(kCases));
  for (size_t i = 0; i < rigs.size(); ++i) {
    Make(rigs[i], kCases[i], static_cast<int32_t>(i));
    if (HasFatalFailure()) return;
  }

  auto allDone = [&] {
    for (const Rig& rig : rigs) {
      if (rig.player->GetState() != DONE) return false;
    }
    return true;
  };
  // Each player's decoder is a full picture queue ahead (or done), so that
  // however slow the machine, no picture is late and none is skipped.
  auto picturesAhead = [&] {
    for (const Rig& rig : rigs) {
      VideoController* controller = rig.player->GetController();
      IVideoDecoder* video = controller != nullptr ? controller->GetVideoDecoder() : nullptr;
      if (video != nullptr && !video->GetFrameQueue()->IsFullOrFinished()) return false;
    }
    return true;
  };
  auto deadline = std::chrono::steady_clock::now() + kWallLimit;
  int frames = 0;
  size_t peakThreads = 0;
  for (; frames < kFrameLimit && !allDone() && std::chrono::steady_clock::now() < deadline;
       ++frames) {
    vesk_host::Tick();  // every player and every host-channel sink steps
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the sinks' threads feed
    if (!test::Eventually(picturesAhead)) {
      ADD_FAILURE() << "the decoders fell behind in frame " << frames;
      break;
    }
    vesk_host::AdvanceClock(kFrameNs);
    if (frames % 10 == 0) peakThreads = std::max(peakThreads, ThreadCount());
  }
  // They did play at once: a reader and at least one decoder each.
  EXPECT_GE(peakThreads, m_threadsBefore + 2 * rigs.size());

  for (Rig& rig : rigs) {
    SCOPED_TRACE(std::string(rig.c->fixture) + " audio track " + std::to_string(rig.c->audioTrack));
    EXPECT_EQ(rig.player->GetState(), DONE) << "after " << frames << " frames";
    EXPECT_TRUE(rig.player->GetLastError().IsOk());
    if (rig.texture != nullptr) {
      // Every picture of the fixture, in order, each exactly as decoded alone.
      EXPECT_EQ(rig.texture->DistinctPictures(), rig.reference);
    }
  }

  for (Rig& rig : rigs) rig.player->Unlock();  // to the deleter, which returns at once
  ASSERT_TRUE(CollectDestroyed());
  for (Rig& rig : rigs) {
    EXPECT_EQ(rig.stream->locks, 1) << rig.c->fixture;
    if (rig.texture != nullptr) rig.texture->Unlock();
  }
  rigs.clear();  // the sinks stop their threads
  EXPECT_TRUE(test::Eventually([&] { return ThreadCount() == m_threadsBefore; }))
      << ThreadCount() << " threads, " << m_threadsBefore << " before";
  vesk_host::TrackedTotals after = test::BlocksBesidesTheDeleter();
  EXPECT_EQ(after.blocks, m_blocksBefore.blocks) << "tracked blocks leaked";
  EXPECT_EQ(after.bytes, m_blocksBefore.bytes) << "tracked bytes leaked";
  EXPECT_EQ(vesk_host::WaveOutOpenHandles(), 0u);
}

}  // namespace

#include "demux/WebMParser.h"

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

#include "EbmlBuilder.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "demux/IVideoContainerParser.h"
#include "demux/SubtitleCueParser.h"
#include "media/SubtitleCueStore.h"
#include "streams/DownloadStream.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"

namespace {

using test::ExpectedPacket;

constexpr int32_t kBoth = ParserFlags_Audio | ParserFlags_Video;
// Listings are in milliseconds and the parser's times a million times finer, so 2003 * kMs stands
// for 2003 ms.
constexpr int64_t kMs = 1000000;

// What a test keeps of one queued frame.
struct Taken {
  bool marker;
  int64_t timestamp;
  uint32_t size;
  bool preroll;
  bool alpha;
  uint32_t seekNumber;  // markers only
  bool passStart;
};

Taken Describe(const IEncodedFrame& frame) {
  const uint8_t* data = nullptr;
  uint32_t size = 0, alphaSize = 0;
  frame.GetChunk(0, &data, &size);
  const uint8_t* alpha = nullptr;
  bool hasAlpha = frame.GetAlphaData(&alpha, &alphaSize);
  return Taken{frame.IsFlushMarker(), frame.GetTimestamp(),  size, frame.IsPreroll(), hasAlpha,
               frame.GetSeekNumber(), frame.StartsLoopPass()};
}

// Keeps the listing's order, which the comparisons rely on. In the listings used here track 0 is
// the video and the audio follows from 1.
std::vector<ExpectedPacket> OfTrack(const std::vector<ExpectedPacket>& all, int32_t track) {
  std::vector<ExpectedPacket> out;
  for (const auto& p : all) {
    if (p.track == track) out.push_back(p);
  }
  return out;
}

// For frames of a plain pass: a marker or a preroll frame fails the comparison. `offset` is added
// to each expected time, for passes that are shifted as a whole.
void ExpectSameAs(const std::vector<Taken>& taken, const std::vector<ExpectedPacket>& expected,
                  int64_t offset = 0) {
  // Guards the indexing below. A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(taken.size(), expected.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    EXPECT_FALSE(taken[i].marker) << i;
    EXPECT_FALSE(taken[i].preroll) << i;
    EXPECT_EQ(taken[i].timestamp, expected[i].timestampMs * kMs + offset) << i;
    EXPECT_EQ(taken[i].size, expected[i].size) << i;
    EXPECT_EQ(taken[i].alpha, expected[i].alpha) << i;
  }
}

// Holds one stream and one parser at a time. A test that makes a second parser has to delete the
// first itself, because Create overwrites both members.
class ParserTest : public test::TrackedLeakCheck {
 protected:
  void Create(std::unique_ptr<HostStream> stream, int32_t flags = kBoth, int32_t audioIndex = 0,
              bool loop = false) {
    // The parser gets a bare pointer, so ownership stays here. Assigning also destroys an earlier
    // stream, which no living parser may still be reading.
    m_stream = std::move(stream);
    m_parser = CreateVideoContainerParser(m_stream.get(), flags, audioIndex, loop).release();
    ASSERT_NE(m_parser, nullptr);
  }
  void CreateFromMedia(const std::string& file, int32_t flags = kBoth, int32_t audioIndex = 0,
                       bool loop = false) {
    Create(std::make_unique<MemoryStream>(test::ReadMedia(file)), flags, audioIndex, loop);
  }
  // Feeds a download stream from a thread of its own, `chunk` bytes at a time.
  DownloadStream* CreateDownloading(const std::string& file, size_t chunk, int32_t flags = kBoth) {
    auto stream = std::make_unique<DownloadStream>();
    // Moving the unique_ptr does not move the stream, so this pointer stays good for the feeder
    // and the test until TearDown.
    DownloadStream* raw = stream.get();
    Create(std::move(stream), flags);
    // Starts after the parser exists, so the reader meets an empty download first. The file's
    // bytes are moved into the lambda and live as long as the thread needs them.
    m_feeder = std::thread([raw, chunk, bytes = test::ReadMedia(file)] {
      for (size_t at = 0; at < bytes.size(); at += chunk) {
        // The last piece is usually shorter than `chunk`; the minimum keeps the copy inside the
        // file.
        raw->Feed(bytes.data() + at, std::min(chunk, bytes.size() - at));
        std::this_thread::yield();
      }
      // Tells the reader that the bytes are complete; until then it has to take a lack of bytes
      // for a download still under way.
      raw->Finish();
    });
    return raw;
  }
  bool WaitForMetadata() {
    // An error ends the wait too, so a failed open does not have to run into the time limit; the
    // second check then tells the two outcomes apart.
    return test::Eventually([&] {
             return m_parser->IsMetadataReady() || m_parser->GetError() != ParserError::kNone;
           }) &&
           m_parser->IsMetadataReady();
  }
  // Waits until the queue is finished, then takes everything in it.
  template <class Queue>
  std::vector<Taken> DrainFinished(Queue* queue) {
    std::vector<Taken> taken;
    // A track that is not played has no queue. An empty result then matches an empty listing, as
    // for the audio of vp8_alpha.
    if (queue == nullptr) return taken;
    // Nothing is popped during this wait, so the rest of the stream has to fit into the queues. In
    // normal loop mode the wait would fail, because the reader blocks on a full queue and does not
    // finish it.
    EXPECT_TRUE(test::Eventually([&] { return queue->IsFinished(); }));
    while (auto frame = queue->Pop()) taken.push_back(Describe(*frame));
    return taken;
  }
  template <class Queue>
  std::vector<Taken> TakeCount(Queue* queue, size_t count) {
    // Pops while the reader is still adding, so it also works on a queue that stays open, as in
    // loop mode. The result is shorter than `count` if the queue ends first, so callers check its
    // size where that matters.
    std::vector<Taken> taken;
    while (taken.size() < count) {
      auto frame = queue->Pop();
      if (!frame) break;
      taken.push_back(Describe(*frame));
    }
    return taken;
  }
  void TearDown() override {
    // The order matters: the feeder and the parser's reader both use the stream, so both have to
    // be gone before it is freed. The leak check of the base class comes last, when the fixture
    // holds nothing any more.
    if (m_feeder.joinable()) m_feeder.join();
    delete m_parser;
    m_parser = nullptr;
    m_stream.reset();
    test::TrackedLeakCheck::TearDown();
  }

  std::unique_ptr<HostStream> m_stream;
  // A raw pointer, so that tests can destroy the parser at a chosen moment. They set it to null
  // afterwards, which makes the delete in TearDown harmless.
  IVideoContainerParser* m_parser = nullptr;
  std::thread m_feeder;
};

// ---------------------------------------------------------------------------
// Opening, metadata and track choice.

struct TrackChoice {
  // Counts audio tracks only, from 0.
  int32_t index;
  int32_t expectedTrack;  // in the listing of two_audio_tracks
};

class ParserTrackChoiceTest : public ParserTest,
                              public ::testing::WithParamInterface<TrackChoice> {};

TEST_P(ParserTrackChoiceTest, PlaysTheChosenAudioTrack) {
  CreateFromMedia("two_audio_tracks.webm", kBoth, GetParam().index);
  ASSERT_TRUE(WaitForMetadata());
  auto listing = test::ReadExpectedPackets("two_audio_tracks");
  ExpectSameAs(DrainFinished(m_parser->GetAudioPacketQueue()),
               OfTrack(listing, GetParam().expectedTrack));
  ExpectSameAs(DrainFinished(m_parser->GetVideoPacketQueue()), OfTrack(listing, 0));
}

INSTANTIATE_TEST_SUITE_P(Indices, ParserTrackChoiceTest,
                         ::testing::Values(TrackChoice{0, 1}, TrackChoice{1, 2}, TrackChoice{2, 1},
                                           TrackChoice{-1, 1}, TrackChoice{7, 1}));

struct MetadataCase {
  const char* file;
  VideoMetadata video;
  AudioCodec audioCodec;
  uint32_t channels;
  int32_t sampleRate;
  // 0 when the file states no duration.
  int64_t duration;
};

class ParserMetadataTest : public ParserTest, public ::testing::WithParamInterface<MetadataCase> {};

TEST_P(ParserMetadataTest, DescribesTheChosenTracks) {
  const MetadataCase& c = GetParam();
  CreateFromMedia(c.file);
  const VideoMetadata* video = m_parser->GetVideoMetadata();  // waits for the headers
  ASSERT_TRUE(WaitForMetadata());  // set right after the records are released
  EXPECT_EQ(video->codec, c.video.codec);
  EXPECT_EQ(video->width, c.video.width);
  EXPECT_EQ(video->height, c.video.height);
  EXPECT_EQ(video->hasAlpha, c.video.hasAlpha);
  const AudioMetadata* audio = m_parser->GetAudioMetadata();
  EXPECT_EQ(audio->codec, c.audioCodec);
  EXPECT_EQ(audio->channels, c.channels);
  EXPECT_EQ(audio->sampleRate, c.sampleRate);
  EXPECT_EQ(m_parser->GetDuration(), c.duration);
  // Audio-only cases leave the video record as {}, so a width of 0 stands for no video.
  bool hasVideo = c.video.width != 0;
  bool hasAudio = c.audioCodec != AudioCodec::None;
  // Vorbis: the three header packets; Opus: the OpusHead.
  const int blobs = c.audioCodec == AudioCodec::Vorbis ? 3 : hasAudio ? 1 : 0;
  // A queue is offered just for a track that is played: a codec the parser cannot play counts as
  // no audio, although the file has such a track.
  EXPECT_EQ(m_parser->GetVideoPacketQueue() != nullptr, hasVideo);
  EXPECT_EQ(m_parser->GetAudioPacketQueue() != nullptr, hasAudio);
  // Slots beyond the codec's own have to be empty: Vorbis fills all three, Opus the first, and
  // without audio none is filled.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(audio->setupData[i].size != 0, i < blobs) << i;
  EXPECT_EQ(m_parser->GetError(), ParserError::kNone);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ParserMetadataTest,
    ::testing::Values(
        MetadataCase{"vp8_vorbis.webm",
                     {VideoCodec::VP8, 96, 64, false},
                     AudioCodec::Vorbis,
                     1,
                     44100,
                     2003 * kMs},
        MetadataCase{
            "vp9_alpha.webm", {VideoCodec::VP9, 96, 64, true}, AudioCodec::None, 0, 0, 2000 * kMs},
        MetadataCase{
            "vp8_alpha.webm", {VideoCodec::VP8, 96, 64, true}, AudioCodec::None, 0, 0, 2000 * kMs},
        MetadataCase{"vp9_vorbis_48k.webm",
                     {VideoCodec::VP9, 96, 64, false},
                     AudioCodec::Vorbis,
                     2,
                     48000,
                     2003 * kMs},
        MetadataCase{"fractional_rate.webm", {}, AudioCodec::Vorbis, 1, 44100, 2003 * kMs},
        MetadataCase{"vp8_opus.webm",
                     {VideoCodec::VP8, 96, 64, false},
                     AudioCodec::Opus,
                     1,
                     48000,
                     2008 * kMs},
        MetadataCase{"opus_51.webm", {}, AudioCodec::Opus, 6, 48000, 1008 * kMs},
        MetadataCase{"opus_rate_44100.webm", {}, AudioCodec::Opus, 1, 48000, 1008 * kMs},
        MetadataCase{"unknown_audio_codec.webm",
                     {VideoCodec::VP8, 96, 64, false},
                     AudioCodec::None,
                     0,
                     0,
                     2008 * kMs},
        MetadataCase{"odd_161x121_vp9.webm",
                     {VideoCodec::VP9, 161, 121, false},
                     AudioCodec::None,
                     0,
                     0,
                     2000 * kMs},
        MetadataCase{
            "vp9_444.webm", {VideoCodec::VP9, 96, 64, false}, AudioCodec::None, 0, 0, 2000 * kMs},
        MetadataCase{"av1_opus.webm",
                     {VideoCodec::AV1, 96, 64, false},
                     AudioCodec::Opus,
                     1,
                     48000,
                     2008 * kMs},
        MetadataCase{"no_duration.webm",
                     {VideoCodec::VP8, 96, 64, false},
                     AudioCodec::Vorbis,
                     1,
                     44100,
                     0}));

class ParserOpenFailureTest : public ParserTest,
                              public ::testing::WithParamInterface<std::string> {};

TEST_P(ParserOpenFailureTest, ReportsErrorOneWithZeroRecords) {
  std::vector<uint8_t> bytes =
      GetParam() == "garbage" ? std::vector<uint8_t>(5000, 0x42) : test::ReadMedia(GetParam());
  Create(std::make_unique<MemoryStream>(bytes));
  const VideoMetadata* video = m_parser->GetVideoMetadata();
  const AudioMetadata* audio = m_parser->GetAudioMetadata();
  EXPECT_EQ(m_parser->GetError(), ParserError::kInvalidMetadata);
  EXPECT_FALSE(m_parser->IsMetadataReady());
  EXPECT_EQ(video->codec, VideoCodec::None);
  EXPECT_EQ(video->width, 0u);
  EXPECT_EQ(audio->codec, AudioCodec::None);
  EXPECT_EQ(audio->sampleRate, 0);
  EXPECT_EQ(audio->setupData[0].data, nullptr);
  EXPECT_EQ(m_parser->GetVideoPacketQueue(), nullptr);
  EXPECT_EQ(m_parser->GetAudioPacketQueue(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ParserOpenFailureTest,
                         ::testing::Values("matroska_doctype.mkv", "garbage"));

using WebMParserTest = ParserTest;

TEST_F(WebMParserTest, SetupBlobsAreTheFilesVorbisHeaders) {
  CreateFromMedia("two_audio_tracks.webm");
  const AudioMetadata* audio = m_parser->GetAudioMetadata();
  for (int i = 0; i < 3; ++i) {
    auto expected = test::ReadMedia("two_audio_tracks.vorbis." + std::to_string(i));
    // An empty reference file would equal an empty blob and prove nothing.
    ASSERT_FALSE(expected.empty());
    const CodecInitializationData& blob = audio->setupData[i];
    ASSERT_EQ(blob.size, expected.size()) << i;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), blob.data)) << i;
  }
  EXPECT_EQ(vesk_host::TrackedByTag()["PopulateAudioMetadata/data"].blocks, 3u);
  EXPECT_EQ(vesk_host::TrackedBySite()["WebMParser:98"].blocks, 3u);
}

// Every track is listed, chosen or not, with the rate the decoder puts out
// (Opus: 48 kHz whatever the track states); the records are the parser's own.
TEST_F(WebMParserTest, ListsEveryTrackWithTheDecodersRate) {
  struct Case {
    const char* file;
    std::vector<std::pair<TrackType, int32_t>> tracks;  // type and rate
  };
  const Case cases[] = {
      {"two_audio_tracks.webm",
       {{TrackType::Video, 0}, {TrackType::Audio, 44100}, {TrackType::Audio, 44100}}},
      {"with_subtitles.webm",
       {{TrackType::Video, 0}, {TrackType::Audio, 44100}, {TrackType::Subtitle, 0}}},
      {"opus_rate_44100.webm", {{TrackType::Audio, 48000}}},
      {"labelled_tracks.webm",
       {{TrackType::Video, 0}, {TrackType::Audio, 44100}, {TrackType::Audio, 48000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    delete m_parser;  // the previous case's
    m_parser = nullptr;
    CreateFromMedia(c.file, kBoth, 1);
    ASSERT_TRUE(WaitForMetadata());
    ASSERT_EQ(m_parser->GetTrackCount(), c.tracks.size());
    for (uint32_t i = 0; i < c.tracks.size(); ++i) {
      const TrackMetadata* track = m_parser->GetTrackMetadata(i);
      ASSERT_NE(track, nullptr);
      EXPECT_EQ(track->type, c.tracks[i].first);
      EXPECT_EQ(track->sampleRate, c.tracks[i].second);
    }
    EXPECT_EQ(m_parser->GetTrackMetadata(static_cast<uint32_t>(c.tracks.size())), nullptr);
    EXPECT_EQ(vesk_host::TrackedByTag()["TrackMetadata"].blocks, 2 * c.tracks.size());
  }
  const TrackMetadata* commentary = m_parser->GetTrackMetadata(2);
  EXPECT_STREQ(commentary->codec, "Opus");
  EXPECT_STREQ(commentary->language, "fra");
  EXPECT_STREQ(commentary->name,
               "Commentaire du r\xC3\xA9"
               "alisateur");
  EXPECT_FALSE(commentary->isDefault);
  EXPECT_EQ(commentary->index, 1u);
  EXPECT_EQ(commentary->channels, 2u);
}

// A track whose record cannot be allocated is left out; the others and the
// playback are unaffected.
TEST_F(WebMParserTest, ATrackRecordThatCannotBeAllocatedIsLeftOut) {
  // The first record asked for is the video track's, so the audio track moves up to position 0.
  // The 30 video packets below show that playback does not depend on the record.
  vesk_host::FailTrackedAllocations("TrackMetadata", 1);
  CreateFromMedia("vp8_vorbis.webm");
  ASSERT_TRUE(WaitForMetadata());
  ASSERT_EQ(m_parser->GetTrackCount(), 1u);
  EXPECT_EQ(m_parser->GetTrackMetadata(0)->type, TrackType::Audio);
  EXPECT_EQ(DrainFinished(m_parser->GetVideoPacketQueue()).size(), 30u);
}

TEST_F(WebMParserTest, RegistersItsMutexesZoneAndTrackedBlocks) {
  CreateFromMedia("vp8_vorbis.webm");
  ASSERT_TRUE(WaitForMetadata());
  auto tags = vesk_host::TrackedByTag();
  EXPECT_EQ(tags["CreateVideoContainerParser/WebMParser"].blocks, 1u);
  EXPECT_EQ(vesk_host::TrackedBySite()["IVideoContainerParser:11"].blocks, 1u);
  EXPECT_EQ(vesk_host::TrackedBySite()["WebMParser:199"].blocks, 1u);
  EXPECT_EQ(vesk_host::TrackedBySite()["WebMParser:204"].blocks, 1u);
  bool metadata = false, downloaded = false;
  for (const auto& m : vesk_host::RegisteredMutexes()) {
    if (m.className != "WebMParser") continue;
    // Flags are gathered over the whole list, since the order in which mutexes register does not
    // matter.
    metadata |= m.memberName == "m_metadataMutex" && m.spinCount == 0;
    downloaded |= m.memberName == "m_downloadedMediaTimeMutex" && m.spinCount == 100;
  }
  EXPECT_TRUE(metadata);
  EXPECT_TRUE(downloaded);
  auto zones = vesk_host::ProfilerZones();
  EXPECT_TRUE(std::any_of(zones.begin(), zones.end(), [](const vesk_host::ZoneRecord& z) {
    return z.name == "WebMParser::ReadThread" && z.flags == 2;
  }));
}

TEST_F(WebMParserTest, MetadataGettersWaitForTheHeaders) {
  // No feeder here: the test hands over the bytes itself, so the reader has nothing to read until
  // it chooses.
  auto stream = std::make_unique<DownloadStream>();
  DownloadStream* download = stream.get();
  Create(std::move(stream));
  std::atomic<bool> returned{false};
  std::thread asker([&] {
    m_parser->GetVideoMetadata();
    returned = true;
  });
  // Time for the thread to enter the getter, which has to be still waiting afterwards.
  test::SettleBriefly();
  EXPECT_FALSE(returned.load());
  EXPECT_FALSE(m_parser->IsMetadataReady());
  auto bytes = test::ReadMedia("vp8_vorbis.webm");
  download->Feed(bytes.data(), 4100);  // the headers and the first cluster's start
  // Returns once the getter has, so this part of the file must be enough to release it; the rest
  // is fed only later.
  asker.join();
  EXPECT_TRUE(WaitForMetadata());
  EXPECT_EQ(m_parser->GetVideoMetadata()->width, 96u);
  download->Feed(bytes.data() + 4100, bytes.size() - 4100);
  download->Finish();
}

// A host waiting for the pipeline tells a stalled download by the reader's
// stream call in progress, and hears of every step through the signal.
TEST_F(WebMParserTest, AReadWaitingForBytesShowsAsAStreamCallInProgress) {
  auto stream = std::make_unique<DownloadStream>();
  DownloadStream* download = stream.get();
  Create(std::move(stream));
  ZemEvent signal;
  m_parser->SetProgressSignal(&signal);
  EXPECT_TRUE(test::Eventually([&] { return m_parser->GetStreamCallStartNs() != 0; }));
  // Taken while the reader sits in its first read with no bytes to work on, so that later signals
  // come from the bytes fed below.
  const uint64_t before = signal.Count();
  auto bytes = test::ReadMedia("vp8_vorbis.webm");
  download->Feed(bytes.data(), bytes.size());
  download->Finish();
  EXPECT_TRUE(WaitForMetadata());
  // The whole file is read: no call is left in progress, and the reads and
  // the packets queued were signalled.
  EXPECT_TRUE(test::Eventually([&] {
    return m_parser->GetVideoPacketQueue()->IsFinished() && m_parser->GetStreamCallStartNs() == 0;
  }));
  EXPECT_GT(signal.Count(), before + 2);
  m_parser->SetProgressSignal(nullptr);  // the signal goes before the parser
}

// ---------------------------------------------------------------------------
// Packets.

struct DeliveryCase {
  const char* name;
  enum Kind { Memory, SlowFile, Download } kind;
};

std::string DeliveryName(const ::testing::TestParamInfo<DeliveryCase>& info) {
  // Indexed by the value of Kind, so the order here has to follow the enum. The suffix keeps names
  // unique: vp8_vorbis is run both as "vp8_vorbis_Memory" and as "vp8_vorbis_Download".
  static const char* const kKinds[] = {"Memory", "SlowFile", "Download"};
  return std::string(info.param.name) + "_" + kKinds[info.param.kind];
}

class ParserDeliveryTest : public ParserTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(ParserDeliveryTest, QueuesEveryPacketOfTheChosenTracksOnceInOrder) {
  const DeliveryCase& c = GetParam();
  std::string file = std::string(c.name) + ".webm";
  switch (c.kind) {
    case DeliveryCase::Memory:
      CreateFromMedia(file);
      break;
    case DeliveryCase::SlowFile: {
      auto stream = std::make_unique<FileStream>(test::MediaPath(file));
      stream->SetSlowDelivery(7);
      Create(std::move(stream));
      break;
    }
    case DeliveryCase::Download:
      CreateDownloading(file, 333);
      break;
  }
  ASSERT_TRUE(WaitForMetadata());
  auto listing = test::ReadExpectedPackets(c.name);
  ExpectSameAs(DrainFinished(m_parser->GetVideoPacketQueue()), OfTrack(listing, 0));
  ExpectSameAs(DrainFinished(m_parser->GetAudioPacketQueue()), OfTrack(listing, 1));
  EXPECT_EQ(m_parser->GetError(), ParserError::kNone);
  EXPECT_EQ(m_parser->GetDownloadedMediaTime(), listing.back().timestampMs * kMs);
}

INSTANTIATE_TEST_SUITE_P(Streams, ParserDeliveryTest,
                         ::testing::Values(DeliveryCase{"vp8_vorbis", DeliveryCase::Memory},
                                           DeliveryCase{"vp8_alpha", DeliveryCase::Memory},
                                           DeliveryCase{"with_subtitles", DeliveryCase::SlowFile},
                                           DeliveryCase{"vp8_vorbis", DeliveryCase::Download}),
                         DeliveryName);

// A stream that an earlier reader left elsewhere (a player made again on it)
// is read from its start. `readBefore` bytes are read first; a download has
// `fedBefore` bytes then and gets the rest once the parser reads.
struct ReadAgainCase {
  const char* label;
  bool download;
  // SIZE_MAX stands for the whole file here and in readBefore; the test cuts both down to what
  // there is.
  size_t fedBefore;
  size_t readBefore;
};
// Found by GoogleTest through the argument's type; without it a failure would print the struct as
// raw bytes.
void PrintTo(const ReadAgainCase& c, std::ostream* os) { *os << c.label; }

class ParserReadAgainTest : public ParserTest,
                            public ::testing::WithParamInterface<ReadAgainCase> {};

TEST_P(ParserReadAgainTest, ReadsAStreamLeftElsewhereFromItsStart) {
  const ReadAgainCase& c = GetParam();
  auto bytes = test::ReadMedia("vp8_vorbis.webm");
  size_t fed = std::min(c.fedBefore, bytes.size());
  std::unique_ptr<HostStream> stream;
  DownloadStream* download = nullptr;
  if (c.download) {
    auto owned = std::make_unique<DownloadStream>();
    download = owned.get();
    download->Feed(bytes.data(), fed);
    stream = std::move(owned);
  } else {
    stream = std::make_unique<MemoryStream>(bytes);
  }
  // No more than has been fed, so the read below does not wait for bytes that come later.
  std::vector<uint8_t> scratch(std::min(c.readBefore, fed));
  // The full count has to come back, or the stream would not stand where the case says.
  ASSERT_EQ(stream->Read(scratch.data(), static_cast<int32_t>(scratch.size())),
            static_cast<int32_t>(scratch.size()));
  Create(std::move(stream));
  if (download != nullptr) {
    // Feeds nothing if all bytes were there before; Finish is needed either way, as it tells the
    // reader where the stream ends.
    download->Feed(bytes.data() + fed, bytes.size() - fed);
    download->Finish();
  }
  ASSERT_TRUE(WaitForMetadata());
  auto listing = test::ReadExpectedPackets("vp8_vorbis");
  ExpectSameAs(DrainFinished(m_parser->GetVideoPacketQueue()), OfTrack(listing, 0));
  ExpectSameAs(DrainFinished(m_parser->GetAudioPacketQueue()), OfTrack(listing, 1));
  EXPECT_EQ(m_parser->GetError(), ParserError::kNone);
}

// The two ends and the two middles test different things: in DownloadStillArriving the parser has
// to go back over 5000 bytes already read and then wait for those beyond 20000.
INSTANTIATE_TEST_SUITE_P(
    Positions, ParserReadAgainTest,
    ::testing::Values(ReadAgainCase{"MemoryAtItsEnd", false, SIZE_MAX, SIZE_MAX},
                      ReadAgainCase{"MemoryInsideTheHeaders", false, SIZE_MAX, 1000},
                      ReadAgainCase{"DownloadAtItsEnd", true, SIZE_MAX, SIZE_MAX},
                      ReadAgainCase{"DownloadStillArriving", true, 20000, 5000}),
    [](const ::testing::TestParamInfo<ReadAgainCase>& info) { return info.param.label; });

// A stream has one read position: a second parser on a stream that another
// still reads waits until that one is gone, then reads it from its start.
// One destroyed while it waits returns at once.
TEST_F(WebMParserTest, AParserWaitsForTheStreamUntilTheEarlierReaderIsGone) {
  auto bytes = test::ReadMedia("vp8_vorbis.webm");
  auto owned = std::make_unique<DownloadStream>();
  DownloadStream* download = owned.get();
  download->Feed(bytes.data(), 20000);  // the headers and some packets
  // Declared after `owned`, so if an assertion leaves the test early this parser is destroyed
  // before the stream it reads.
  auto earlier = CreateVideoContainerParser(download, kBoth, 0, false);
  // From here the earlier reader has used up its bytes and is in the middle of the file, still
  // holding the stream.
  ASSERT_TRUE(test::Eventually([&] { return download->IsStarved(); }));
  CreateVideoContainerParser(download, kBoth, 0, false).reset();  // waits, then goes
  // The stream changes owner but not its address, so the earlier parser goes on reading it.
  Create(std::move(owned));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The headers are already in the stream, so only waiting for the earlier reader explains missing
  // metadata.
  EXPECT_FALSE(m_parser->IsMetadataReady());
  download->Feed(bytes.data() + 20000, bytes.size() - 20000);
  download->Finish();
  // Has to come before the wait for metadata, which would otherwise fail: the second parser starts
  // once this one has let go.
  earlier.reset();
  ASSERT_TRUE(WaitForMetadata());
  auto listing = test::ReadExpectedPackets("vp8_vorbis");
  ExpectSameAs(DrainFinished(m_parser->GetVideoPacketQueue()), OfTrack(listing, 0));
  ExpectSameAs(DrainFinished(m_parser->GetAudioPacketQueue()), OfTrack(listing, 1));
  EXPECT_EQ(m_parser->GetError(), ParserError::kNone);
}

TEST_F(WebMParserTest, DownloadedMediaTimeRisesAsBytesArrive) {
  auto stream = std::make_unique<DownloadStream>();
  DownloadStream* download = stream.get();
  Create(std::move(stream));
  auto bytes = test::ReadMedia("vp8_vorbis.webm");
  std::vector<int64_t> seen;
  for (size_t at = 0; at < bytes.size(); at += 2000) {
    download->Feed(bytes.data() + at, std::min<size_t>(2000, bytes.size() - at));
    ASSERT_TRUE(test::Eventually([&] { return download->IsStarved(); }));
    seen.push_back(m_parser->GetDownloadedMediaTime());
  }
  download->Finish();
  EXPECT_EQ(seen.front(), 0);  // headers only: nothing queued yet
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(std::set<int64_t>(seen.begin(), seen.end()).size(), 10u);
  auto listing = test::ReadExpectedPackets("vp8_vorbis");
  EXPECT_TRUE(test::Eventually(
      [&] { return m_parser->GetDownloadedMediaTime() == listing.back().timestampMs * kMs; }));
}

TEST_F(WebMParserTest, TruncatedStreamEndsWithoutError) {
  auto bytes = test::ReadMedia("vp8_vorbis.webm");
  bytes.resize(40000);  // in the middle of a block of the second cluster
  Create(std::make_unique<MemoryStream>(bytes));
  ASSERT_TRUE(WaitForMetadata());
  auto video = DrainFinished(m_parser->GetVideoPacketQueue());
  auto audio = DrainFinished(m_parser->GetAudioPacketQueue());
  auto listing = test::ReadExpectedPackets("vp8_vorbis");
  auto expectedVideo = OfTrack(listing, 0);
  // The two bounds show that the cut took effect: packets before it were delivered and some after
  // it are missing.
  ASSERT_GT(video.size(), 10u);
  ASSERT_LT(video.size(), expectedVideo.size());
  // What arrived has to be an unbroken start of the listing, so the expected packets are cut to
  // its length before they are compared.
  expectedVideo.resize(video.size());
  ExpectSameAs(video, expectedVideo);
  EXPECT_GT(audio.size(), 10u);
  EXPECT_EQ(m_parser->GetError(), ParserError::kNone);
}

TEST_F(WebMParserTest, StreamErrorWhileReadingIsErrorTwo) {
  auto stream = std::make_unique<MemoryStream>(test::ReadMedia("vp8_vorbis.webm"));
  // Far enough in that the headers are read first; a failure in them would count as invalid
  // metadata instead.
  stream->FailReadsAt(30000);
  Create(std::move(stream));
  ASSERT_TRUE(WaitForMetadata());
  auto video = DrainFinished(m_parser->GetVideoPacketQueue());  // finished after the error
  EXPECT_GT(video.size(), 5u);
  EXPECT_EQ(m_parser->GetError(), ParserError::kCorrupt);
}

TEST_F(WebMParserTest, FailedDownloadIsErrorTwo) {
  auto stream = std::make_unique<DownloadStream>();
  DownloadStream* download = stream.get();
  Create(std::move(stream));
  auto bytes = test::ReadMedia("vp8_vorbis.webm");
  download->Feed(bytes.data(), 20000);
  ASSERT_TRUE(WaitForMetadata());
  // The failure is to hit a read that is already waiting for bytes, not one that starts
  // afterwards.
  ASSERT_TRUE(test::Eventually([&] { return download->IsReaderWaiting(); }));
  download->Fail();
  // Called for its wait alone: once the queue is finished the error has to be set.
  DrainFinished(m_parser->GetAudioPacketQueue());
  EXPECT_EQ(m_parser->GetError(), ParserError::kCorrupt);
}

TEST_F(WebMParserTest, FramesThatCannotBeAllocatedAreDropped) {
  vesk_host::FailTrackedAllocations("WebMParser/video frame", 3);
  CreateFromMedia("vp8_vorbis.webm");
  ASSERT_TRUE(WaitForMetadata());
  auto expected = OfTrack(test::ReadExpectedPackets("vp8_vorbis"), 0);
  // The first three frames fail, so delivery starts with the fourth packet of the listing. Later
  // packets keep their own timestamps.
  expected.erase(expected.begin(), expected.begin() + 3);
  ExpectSameAs(DrainFinished(m_parser->GetVideoPacketQueue()), expected);
}

TEST_F(WebMParserTest, AQueueThatCannotBeAllocatedIsNotOffered) {
  // The video still has to come through whole, so the reader must pass over audio packets it has
  // no queue for.
  vesk_host::FailTrackedAllocations("WebMParser.m_audioQueue", 1);
  CreateFromMedia("vp8_vorbis.webm");
  ASSERT_TRUE(WaitForMetadata());
  EXPECT_EQ(m_parser->GetAudioPacketQueue(), nullptr);
  EXPECT_EQ(DrainFinished(m_parser->GetVideoPacketQueue()).size(), 30u);
}

// The one line logged for it names the codec.
TEST_F(WebMParserTest, UndecodableAudioPlaysAsNoAudioWithTheVideoLimit) {
  // loop mode: the reader never runs dry
  vesk_host::ClearLog();
  CreateFromMedia("unknown_audio_codec.webm", kBoth, 0, true);
  ASSERT_TRUE(WaitForMetadata());
  EXPECT_EQ(m_parser->GetAudioPacketQueue(), nullptr);
  auto* video = m_parser->GetVideoPacketQueue();
  ASSERT_TRUE(test::Eventually([&] { return video->Size() == 30; }));
  // One pass has 30 video packets and loop mode goes straight on to the next, so a size that stays
  // at 30 shows the queue's limit and not the end of the file.
  test::SettleBriefly();
  EXPECT_EQ(video->Size(), 30u);
  std::vector<vesk_host::LogLine> lines = vesk_host::LogLines();
  // One line in all, even though the reader may come past the same track again.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].channel, "_videoplayer/Main");
  EXPECT_EQ(lines[0].text,
            "WebMParser: audio codec A_XOPS is not supported; playing without sound");
}

// Without audio to play (no sink: the audio is not read) nothing is logged.
TEST_F(WebMParserTest, UndecodableAudioIsNotLoggedWhenNoAudioIsRead) {
  vesk_host::ClearLog();
  CreateFromMedia("unknown_audio_codec.webm", ParserFlags_Video);
  ASSERT_TRUE(WaitForMetadata());
  EXPECT_EQ(DrainFinished(m_parser->GetVideoPacketQueue()).size(), 30u);
  EXPECT_TRUE(vesk_host::LogLines().empty());
}

TEST_F(WebMParserTest, DestroyingAParserBlockedOnAFullQueueReturns) {
  CreateFromMedia("vp8_vorbis.webm", ParserFlags_Video, 0, true);
  ASSERT_TRUE(WaitForMetadata());
  auto* video = m_parser->GetVideoPacketQueue();
  ASSERT_TRUE(test::Eventually([&] { return video->Size() == 30; }));
  test::SettleBriefly();  // the reader now waits in Push
  // Deleting has to wake the reader from its wait for room; nobody pops any more, so otherwise the
  // delete would not return.
  delete m_parser;
  m_parser = nullptr;
}

// ---------------------------------------------------------------------------
// Seeking.

// Checks what follows a seek to `target`: one marker first, carrying the
// timestamp of the first packet read at the new position (`markerTime`; -1:
// a packet of a track not queued here, so no later than the first queued),
// then packets whose preroll flag says whether they lie before the target.
void ExpectSeekResult(const std::vector<Taken>& taken, int64_t target, int64_t markerTime) {
  // The marker and at least one packet, since the checks below read both.
  ASSERT_GE(taken.size(), 2u);
  EXPECT_TRUE(taken[0].marker);
  if (markerTime == -1) {
    // All queues get a marker for the same read position, so it may carry the time of an audio
    // packet that lies a little before the first video packet.
    EXPECT_LE(taken[0].timestamp, taken[1].timestamp);
  } else {
    EXPECT_EQ(taken[0].timestamp, markerTime);
  }
  for (size_t i = 1; i < taken.size(); ++i) {
    EXPECT_FALSE(taken[i].marker) << i;
    // The comparison is strict: for a target of 500 ms a packet at 499 ms is preroll and one at
    // 500 ms is shown.
    EXPECT_EQ(taken[i].preroll, taken[i].timestamp < target) << i;
  }
}

TEST_F(WebMParserTest, SeekAtTheEndReopensTheQueuesWithMarkersAndPreroll) {
  CreateFromMedia("vp8_vorbis.webm");
  ASSERT_TRUE(WaitForMetadata());
  auto* video = m_parser->GetVideoPacketQueue();
  auto* audio = m_parser->GetAudioPacketQueue();
  // Both queues have to be finished already, as the point is that a seek opens them again.
  ASSERT_TRUE(test::Eventually([&] { return video->IsFinished() && audio->IsFinished(); }));
  auto listing = test::ReadExpectedPackets("vp8_vorbis");
  auto videoListing = OfTrack(listing, 0);
  int64_t target = videoListing[20].timestampMs * kMs;  // exactly a video packet's time
  // By the time Seek returns the old packets must be gone and the queues open, or the drains below
  // would find a finished queue and take its old contents.
  m_parser->Seek(target);
  auto videoAfter = DrainFinished(video);
  auto audioAfter = DrainFinished(audio);
  // Entry 0 is the marker, so entry 1 is the first packet. The earlier of the two tracks is the
  // first packet read, whose time both markers carry. The use of at() turns a missing packet into
  // an exception instead of a read past the end.
  int64_t first = std::min(videoAfter.at(1).timestamp, audioAfter.at(1).timestamp);
  ExpectSeekResult(videoAfter, target, first);
  ExpectSeekResult(audioAfter, target, first);
  EXPECT_EQ(videoAfter[0].seekNumber, 1u);
  EXPECT_EQ(audioAfter[0].seekNumber, 1u);
  auto atTarget = std::find_if(videoAfter.begin(), videoAfter.end(),
                               [&](const Taken& t) { return t.timestamp == target; });
  // Without this the preroll check would have no packet exactly on the target to test.
  ASSERT_NE(atTarget, videoAfter.end());
  EXPECT_FALSE(atTarget->preroll);
  EXPECT_LT(videoAfter.size() - 1, videoListing.size());  // resumed at the second cluster
  EXPECT_EQ(videoAfter.back().timestamp, videoListing.back().timestampMs * kMs);
  EXPECT_EQ(m_parser->GetDownloadedMediaTime(), listing.back().timestampMs * kMs);
}

// An Opus track needs its SeekPreRoll (80 ms) of audio before the target:
// reading starts that much earlier (here in the cluster before the one at the
// target), and the packets before the target are preroll. A Vorbis track
// resumes at the target's cluster (above).
TEST_F(WebMParserTest, SeekWithAnOpusTrackStartsItsPreRollEarlier) {
  CreateFromMedia("vp8_opus.webm");
  ASSERT_TRUE(WaitForMetadata());
  auto* video = m_parser->GetVideoPacketQueue();
  auto* audio = m_parser->GetAudioPacketQueue();
  ASSERT_NE(audio, nullptr);
  ASSERT_TRUE(test::Eventually([&] { return video->IsFinished() && audio->IsFinished(); }));
  auto videoListing = OfTrack(test::ReadExpectedPackets("vp8_opus"), 0);
  int64_t target = videoListing[15].timestampMs * kMs;  // the second key frame: a cluster start
  m_parser->Seek(target);
  auto videoAfter = DrainFinished(video);
  auto audioAfter = DrainFinished(audio);
  int64_t first = std::min(videoAfter.at(1).timestamp, audioAfter.at(1).timestamp);
  ExpectSeekResult(videoAfter, target, first);
  ExpectSeekResult(audioAfter, target, first);
  // The video could start right at its key frame, so an audio packet this early shows that the
  // start was moved back for the Opus track.
  EXPECT_LE(audioAfter.at(1).timestamp, target - 80 * kMs);
}

// At the end of the stream the reader finishes the queues on every pass while
// seeks may come at any moment: however the two meet, a seek is answered by
// markers of its number before the queues are finished again, never by a
// finished empty queue (which would end playback at once).
TEST_F(WebMParserTest, EverySeekAtTheEndIsAnsweredByItsMarkersFirst) {
  CreateFromMedia("vp8_vorbis.webm");
  ASSERT_TRUE(WaitForMetadata());
  auto* video = m_parser->GetVideoPacketQueue();
  auto* audio = m_parser->GetAudioPacketQueue();
  DrainFinished(video);
  DrainFinished(audio);
  // A failed assertion leaves only this lambda; the HasFailure test in the loop condition is what
  // ends the rounds.
  auto expectAnswered = [](const std::vector<Taken>& taken, uint32_t seek) {
    ASSERT_FALSE(taken.empty()) << "seek " << seek;
    EXPECT_TRUE(taken[0].marker) << "seek " << seek;
    EXPECT_EQ(taken[0].seekNumber, seek);
  };
  for (uint32_t seek = 1; seek <= 50 && !HasFailure(); ++seek) {
    // Close to the end of a file of about 2000 ms, so the reader is soon finishing the queues
    // again while the next seek arrives.
    m_parser->Seek(1900 * kMs);
    // The number has to match the round exactly: a marker left from an earlier seek would carry a
    // lower one.
    expectAnswered(DrainFinished(video), seek);
    expectAnswered(DrainFinished(audio), seek);
  }
}

TEST_F(WebMParserTest, SeekWithoutCuesWalksTheClusters) {
  CreateFromMedia("no_cues.webm", ParserFlags_Video);
  ASSERT_TRUE(WaitForMetadata());
  auto* video = m_parser->GetVideoPacketQueue();
  ASSERT_TRUE(test::Eventually([&] { return video->IsFinished(); }));
  m_parser->Seek(1500 * kMs);
  auto after = DrainFinished(video);
  // The file's audio is not queued here, so the time in the marker may belong to an audio packet
  // that the test cannot see.
  ExpectSeekResult(after, 1500 * kMs, -1);
  EXPECT_GT(after[1].timestamp, 900 * kMs);  // the second cluster, not the start
}

// The reader waits in a push on a full queue when a seek comes; the seek's
// flush wakes it while it still holds a packet of the old position. That
// packet is dropped: nothing reaches the queue before the seek's marker, even
// while the seek itself waits for bytes (here the cluster walk, as the
// target lies beyond what has been downloaded).
TEST_F(WebMParserTest, APacketWaitingToBeQueuedWhenASeekComesIsDropped) {
  auto stream = std::make_unique<DownloadStream>();
  DownloadStream* download = stream.get();
  Create(std::move(stream), ParserFlags_Video);
  auto bytes = test::ReadMedia("vp8_sizes.webm");
  const size_t fed = bytes.size() * 3 / 4;
  download->Feed(bytes.data(), fed);
  ASSERT_TRUE(WaitForMetadata());
  auto* video = m_parser->GetVideoPacketQueue();
  ASSERT_TRUE(test::Eventually([&] { return video->Size() == WebMParser::kVideoLimitAlone; }));
  test::SettleBriefly();              // the reader now waits in Push
  const int64_t target = 6300 * kMs;  // in the last cluster, not yet downloaded
  m_parser->Seek(target);
  ASSERT_TRUE(test::Eventually([&] { return download->IsReaderWaiting(); }));
  test::SettleBriefly();
  EXPECT_EQ(video->Size(), 0u);
  download->Feed(bytes.data() + fed, bytes.size() - fed);
  download->Finish();
  auto after = DrainFinished(video);
  ExpectSeekResult(after, target, -1);
}

TEST_F(WebMParserTest, TwoSeeksBeforeOnePassPerformOnlyTheLater) {
  auto stream = std::make_unique<DownloadStream>();
  DownloadStream* download = stream.get();
  Create(std::move(stream));
  auto bytes = test::ReadMedia("vp8_vorbis.webm");
  download->Feed(bytes.data(), 20000);
  ASSERT_TRUE(WaitForMetadata());
  ASSERT_TRUE(test::Eventually([&] { return download->IsReaderWaiting(); }));
  m_parser->Seek(300 * kMs);
  m_parser->Seek(1500 * kMs);
  download->Feed(bytes.data() + 20000, bytes.size() - 20000);
  download->Finish();
  auto video = DrainFinished(m_parser->GetVideoPacketQueue());
  auto audio = DrainFinished(m_parser->GetAudioPacketQueue());
  // A packet read before the reader noticed the seeks is dropped.
  int64_t first = std::min(video.at(1).timestamp, audio.at(1).timestamp);
  ExpectSeekResult(video, 1500 * kMs, first);
  ExpectSeekResult(audio, 1500 * kMs, first);
  EXPECT_GT(first, 900 * kMs);
  // The one marker answers both calls.
  EXPECT_EQ(video[0].seekNumber, 2u);
  EXPECT_EQ(audio[0].seekNumber, 2u);
}

// A seek of the audio alone (a picture step reads the sound again): the video
// queue goes on where it was, without a marker, a repeat or a gap, while the
// audio queue starts again with its marker and the packets before the target
// as preroll. At the end of the stream, replaying in loop mode (the reader
// waits on the audio queue's span), and while bytes are still arriving.
enum class AudioSeekWhen { kAtTheEnd, kReplaying, kDownloading };

class AudioSeekTest : public ParserTest, public ::testing::WithParamInterface<AudioSeekWhen> {};

TEST_P(AudioSeekTest, LeavesTheVideoGoingOnAndRestartsTheAudio) {
  constexpr int64_t kPass = 2003 * kMs;
  const AudioSeekWhen when = GetParam();
  auto bytes = test::ReadMedia("vp8_vorbis.webm");
  DownloadStream* download = nullptr;
  if (when == AudioSeekWhen::kDownloading) {
    auto stream = std::make_unique<DownloadStream>();
    download = stream.get();
    Create(std::move(stream));
    download->Feed(bytes.data(), bytes.size() / 2);
  } else {
    CreateFromMedia("vp8_vorbis.webm", kBoth, 0, when == AudioSeekWhen::kReplaying);
  }
  ASSERT_TRUE(WaitForMetadata());
  auto* video = m_parser->GetVideoPacketQueue();
  auto* audio = m_parser->GetAudioPacketQueue();
  ASSERT_TRUE(test::Eventually([&] {
    return download != nullptr ? download->IsReaderWaiting() : audio->IsFullOrFinished();
  }));
  test::SettleBriefly();
  auto expected = OfTrack(test::ReadExpectedPackets("vp8_vorbis"), 0);
  const size_t perPass = expected.size();
  auto expectedAt = [&](size_t i) {
    return expected[i % perPass].timestampMs * kMs + static_cast<int64_t>(i / perPass) * kPass;
  };
  const size_t takenFirst = 10;
  TakeCount(video, takenFirst);
  const int64_t target = expectedAt(takenFirst);
  m_parser->SeekAudio(target);
  if (download != nullptr) {
    download->Feed(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
    download->Finish();
  }
  const bool endless = when == AudioSeekWhen::kReplaying;
  auto videoAfter = endless ? TakeCount(video, 3 * perPass) : DrainFinished(video);
  ASSERT_EQ(videoAfter.size(), endless ? 3 * perPass : perPass - takenFirst);
  for (size_t i = 0; i < videoAfter.size(); ++i) {
    EXPECT_FALSE(videoAfter[i].marker) << i;
    EXPECT_FALSE(videoAfter[i].preroll) << i;
    EXPECT_EQ(videoAfter[i].timestamp, expectedAt(takenFirst + i)) << i;
  }
  auto audioAfter = endless ? TakeCount(audio, 60) : DrainFinished(audio);
  ASSERT_GE(audioAfter.size(), 2u);
  EXPECT_EQ(audioAfter[0].seekNumber, 1u);
  ExpectSeekResult(audioAfter, target, audioAfter[1].timestamp);
  EXPECT_TRUE(audioAfter[1].preroll);  // the sound converges before the target
  for (size_t i = 2; i < audioAfter.size(); ++i) {
    EXPECT_GT(audioAfter[i].timestamp, audioAfter[i - 1].timestamp) << i;
  }
}

// A switch of the audio track reads the other track from the target, in
// place of the first, and leaves the video going on; an index that names no
// audio track changes nothing.
TEST_F(WebMParserTest, ASwitchOfTheAudioTrackReadsTheOtherFromTheTarget) {
  CreateFromMedia("two_audio_tracks.webm");
  ASSERT_TRUE(WaitForMetadata());
  auto* video = m_parser->GetVideoPacketQueue();
  auto* audio = m_parser->GetAudioPacketQueue();
  ASSERT_TRUE(test::Eventually([&] { return audio->IsFinished() && video->IsFinished(); }));
  EXPECT_FALSE(m_parser->SwitchAudioTrack(2, 0));
  EXPECT_FALSE(m_parser->SwitchAudioTrack(-1, 0));
  EXPECT_EQ(m_parser->GetSeekCount(), 0u);
  auto listing = test::ReadExpectedPackets("two_audio_tracks");
  auto videoListing = OfTrack(listing, 0);
  TakeCount(video, 10);
  const int64_t target = videoListing[10].timestampMs * kMs;
  ASSERT_TRUE(m_parser->SwitchAudioTrack(1, target));
  auto videoAfter = DrainFinished(video);
  ExpectSameAs(videoAfter,
               std::vector<ExpectedPacket>(videoListing.begin() + 10, videoListing.end()));
  auto audioAfter = DrainFinished(audio);
  ASSERT_GE(audioAfter.size(), 2u);
  EXPECT_EQ(audioAfter[0].seekNumber, 1u);
  ExpectSeekResult(audioAfter, target, audioAfter[1].timestamp);
  // The second track's packets (their sizes), from where reading began.
  auto second = OfTrack(listing, 2);
  auto from = std::find_if(second.begin(), second.end(), [&](const ExpectedPacket& p) {
    return p.timestampMs * kMs == audioAfter[1].timestamp;
  });
  ASSERT_NE(from, second.end());
  ASSERT_EQ(audioAfter.size() - 1, static_cast<size_t>(second.end() - from));
  for (size_t i = 1; i < audioAfter.size(); ++i) {
    EXPECT_EQ(audioAfter[i].size, from[static_cast<std::ptrdiff_t>(i - 1)].size) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(When, AudioSeekTest,
                         ::testing::Values(AudioSeekWhen::kAtTheEnd, AudioSeekWhen::kReplaying,
                                           AudioSeekWhen::kDownloading));

// ---------------------------------------------------------------------------
// Loop mode.

struct LoopCase {
  const char* file;
  int32_t flags;
  // Added per pass: the duration, or without one the end of the pass (the
  // latest last packet of a queued track plus the interval before it).
  int64_t passOffset;
};

class ParserLoopTest : public ParserTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(ParserLoopTest, ReplaysWithTimestampsShiftedPerPass) {
  CreateFromMedia(GetParam().file, GetParam().flags, 0, true);
  ASSERT_TRUE(WaitForMetadata());
  std::string stem = GetParam().file;
  stem.resize(stem.size() - 5);
  auto expected =
      OfTrack(test::ReadExpectedPackets(stem == "no_duration" ? "vp8_vorbis" : stem), 0);
  auto* queue = m_parser->GetVideoPacketQueue();
  auto taken = TakeCount(queue, expected.size() * 3 + 5);
  ASSERT_EQ(taken.size(), expected.size() * 3 + 5);
  for (size_t i = 0; i < taken.size(); ++i) {
    size_t pass = i / expected.size();
    EXPECT_FALSE(taken[i].marker);
    EXPECT_EQ(taken[i].timestamp, expected[i % expected.size()].timestampMs * kMs +
                                      static_cast<int64_t>(pass) * GetParam().passOffset)
        << i;
    // The stream starts again with the first packet of every later pass.
    EXPECT_EQ(taken[i].passStart, pass > 0 && i % expected.size() == 0) << i;
  }
  EXPECT_FALSE(queue->IsFinished());
}

// A stated duration is used as it is. Without one the later track decides: video alone ends at
// 2002 ms, but with audio 2013 is the larger, so the video is shifted by 2013 as well.
INSTANTIATE_TEST_SUITE_P(
    Files, ParserLoopTest,
    ::testing::Values(LoopCase{"vp8_vorbis.webm", ParserFlags_Video, 2003 * kMs},
                      LoopCase{"no_duration.webm", ParserFlags_Video, 2002 * kMs},  // 1936 + 66
                      LoopCase{"no_duration.webm", kBoth, 2013 * kMs}));  // audio: 1990 + 23

// After a seek in loop mode: a marker, then the pass from the target on with
// the file's own timestamps, then the following passes, each one's first
// packet (the file's first, at `first`) flagged as starting it; never out of
// order.
void ExpectLoopAfterSeek(const std::vector<Taken>& taken, int64_t target, size_t perPass,
                         int64_t duration, int64_t first) {
  auto marker = std::find_if(taken.begin(), taken.end(), [](const Taken& t) { return t.marker; });
  ASSERT_NE(marker, taken.end());
  EXPECT_LE(marker - taken.begin(), 1);
  std::vector<Taken> after(marker + 1, taken.end());
  ASSERT_GT(after.size(), perPass * 2);
  int passes = 0;
  EXPECT_LE(marker->timestamp, after[0].timestamp);  // the first packet may be audio
  EXPECT_LE(after[0].timestamp, target);
  for (size_t i = 1; i < after.size(); ++i) {
    EXPECT_GT(after[i].timestamp, after[i - 1].timestamp) << i;
    EXPECT_EQ(after[i].preroll, after[i].timestamp < target) << i;
    const bool starts =
        after[i].timestamp > duration && (after[i].timestamp - first) % duration == 0;
    EXPECT_EQ(after[i].passStart, starts) << i << " at " << after[i].timestamp;
    passes += starts;
  }
  EXPECT_FALSE(after[0].passStart);
  EXPECT_GE(passes, 2);
  EXPECT_GT(after.back().timestamp, 2 * duration);
}

TEST_F(WebMParserTest, SeekWhileReplayingStartsAPassAtTheTarget) {
  CreateFromMedia("vp8_vorbis.webm", ParserFlags_Video, 0, true);
  ASSERT_TRUE(WaitForMetadata());
  auto* queue = m_parser->GetVideoPacketQueue();
  TakeCount(queue, 45);  // into the second pass, replayed from memory
  m_parser->Seek(500 * kMs);
  ExpectLoopAfterSeek(TakeCount(queue, 100), 500 * kMs, 30, 2003 * kMs, 3 * kMs);
}

// A target many passes ahead (a huge time meaning "the end") starts the
// pass that holds it: at most one pass of preroll, not every pass before it.
struct FarLoopSeekCase {
  const char* name;
  size_t takenFirst;  // packets taken before the seek (45: replaying)
};

class FarLoopSeekTest : public ParserTest, public ::testing::WithParamInterface<FarLoopSeekCase> {};

TEST_P(FarLoopSeekTest, StartsThePassThatHoldsTheTarget) {
  constexpr int64_t kDuration = 2003 * kMs;
  const int64_t target = 1000 * kDuration + 500 * kMs;
  CreateFromMedia("vp8_vorbis.webm", ParserFlags_Video, 0, true);
  ASSERT_TRUE(WaitForMetadata());
  auto* queue = m_parser->GetVideoPacketQueue();
  TakeCount(queue, GetParam().takenFirst);
  m_parser->Seek(target);
  auto taken = TakeCount(queue, 100);
  const auto prerolls = std::count_if(taken.begin(), taken.end(),
                                      [](const Taken& t) { return !t.marker && t.preroll; });
  EXPECT_LE(prerolls, 30);
  ExpectLoopAfterSeek(taken, target, 30, kDuration, 3 * kMs);
}

INSTANTIATE_TEST_SUITE_P(Passes, FarLoopSeekTest,
                         ::testing::Values(FarLoopSeekCase{"FirstPass", 5},
                                           FarLoopSeekCase{"Replaying", 45}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebMParserTest, SeekDuringTheFirstPassLoopsFromTheStream) {
  auto stream = std::make_unique<DownloadStream>();
  DownloadStream* download = stream.get();
  Create(std::move(stream), ParserFlags_Video, 0, true);
  auto bytes = test::ReadMedia("vp8_vorbis.webm");
  download->Feed(bytes.data(), 40000);
  ASSERT_TRUE(WaitForMetadata());
  auto* queue = m_parser->GetVideoPacketQueue();
  ASSERT_TRUE(test::Eventually([&] { return download->IsReaderWaiting(); }));
  m_parser->Seek(500 * kMs);
  download->Feed(bytes.data() + 40000, bytes.size() - 40000);
  download->Finish();
  ExpectLoopAfterSeek(TakeCount(queue, 100), 500 * kMs, 30, 2003 * kMs, 3 * kMs);
}

}  // namespace

namespace {

TEST_F(WebMParserTest, NegativeSeekTargetsSeekToTheStart) {
  CreateFromMedia("vp8_vorbis.webm");
  ASSERT_TRUE(WaitForMetadata());
  auto* video = m_parser->GetVideoPacketQueue();
  ASSERT_TRUE(test::Eventually([&] { return video->IsFinished(); }));
  m_parser->Seek(-1);  // would otherwise read as "no seek"
  auto after = DrainFinished(video);
  // With a target of 0 no packet lies before it, so none may be marked as preroll.
  ExpectSeekResult(after, 0, -1);
  auto listing = OfTrack(test::ReadExpectedPackets("vp8_vorbis"), 0);
  // Without its marker the result has to equal a first pass from the start, packet for packet.
  after.erase(after.begin());
  ExpectSameAs(after, listing);
}

TEST_F(WebMParserTest, SeekAfterAReadErrorLeavesTheQueuesFinished) {
  auto stream = std::make_unique<MemoryStream>(test::ReadMedia("vp8_vorbis.webm"));
  stream->FailReadsAt(30000);
  Create(std::move(stream), ParserFlags_Video);
  ASSERT_TRUE(WaitForMetadata());
  auto* video = m_parser->GetVideoPacketQueue();
  // Both are awaited: the reader has given up and the queue is closed, so the seek finds nobody to
  // carry it out.
  ASSERT_TRUE(test::Eventually(
      [&] { return m_parser->GetError() == ParserError::kCorrupt && video->IsFinished(); }));
  m_parser->Seek(500 * kMs);
  // Nobody reads on: the seek is answered by its flush marker, then the end.
  EXPECT_TRUE(video->IsFinished());
  // The packets read before the error are still queued when Seek is called; it has to drop them
  // and leave the marker alone.
  ASSERT_EQ(video->Size(), 1u);
  std::unique_ptr<IEncodedFrame> marker = video->Pop();
  EXPECT_TRUE(marker->IsFlushMarker());
  EXPECT_EQ(marker->GetSeekNumber(), 1u);
  EXPECT_EQ(m_parser->GetSeekCount(), 1u);
  // Gives nothing instead of waiting, because the queue is finished and now empty.
  EXPECT_FALSE(video->Pop());
}

// A read error ends loop mode as it ends a single pass: what was read is
// handed on once, then the queues finish and the error stays reported (a
// replay would play the same part for ever with the error latched).
TEST_F(WebMParserTest, LoopModeEndsAtAReadErrorLikeASinglePass) {
  auto stream = std::make_unique<MemoryStream>(test::ReadMedia("vp8_vorbis.webm"));
  stream->FailReadsAt(30000);
  Create(std::move(stream), ParserFlags_Video, 0, true);
  ASSERT_TRUE(WaitForMetadata());
  auto listing = OfTrack(test::ReadExpectedPackets("vp8_vorbis"), 0);
  auto* queue = m_parser->GetVideoPacketQueue();
  // In loop mode a queue stays open as long as passes follow, so its finish shows that no replay
  // was begun.
  ASSERT_TRUE(test::Eventually([&] { return queue->IsFinished(); }));
  auto taken = DrainFinished(queue);
  EXPECT_EQ(m_parser->GetError(), ParserError::kCorrupt);
  ASSERT_GT(taken.size(), 5u);
  // Less than one pass, and compared with the start of the listing: what was read came once and in
  // order.
  ASSERT_LT(taken.size(), listing.size());
  listing.resize(taken.size());
  ExpectSameAs(taken, listing);
}

}  // namespace

namespace {

// Loop mode over a file whose Duration is long and whose middle cluster lies
// near the end of 64 bits (timecode scale 1 ns): the second pass's offset
// fits beside the last packet in file order (at 2 ns) but not beside the
// middle one (not a key frame, so a seek past it starts at the last
// cluster). No packet time may wrap round to a negative one.
constexpr int64_t kHugeCluster = 4600000000000000000;  // 4.6e18 ns
constexpr double kLongDuration = 5e18;                 // ns

test::Bytes FileWithAHugeClusterInTheMiddle() {
  using namespace test;
  return Cat({EbmlHeader(), Segment({Info(1, kLongDuration), Tracks({VideoTrack(1)}),
                                     Cluster(0, {SimpleBlock(1, 0, {1})}),
                                     Cluster(kHugeCluster, {SimpleBlock(1, 0, {2}, false)}),
                                     Cluster(2, {SimpleBlock(1, 0, {3})})})});
}

// The bytes up to the first block's id and size: the headers are read (the
// first cluster begins), no packet is.
size_t HeadersOf(const test::Bytes& file) {
  const uint8_t cluster[] = {0x1F, 0x43, 0xB6, 0x75};
  const auto at = std::search(file.begin(), file.end(), cluster, cluster + 4);
  return static_cast<size_t>(at - file.begin()) + 4 + 8 + test::Uint(0xE7, 0).size() + 1 + 8;
}

// The recorded pass holds the huge packet: looping ends before a pass whose
// times would not fit.
TEST_F(WebMParserTest, LoopModeEndsBeforeAPassWhoseMiddlePacketWouldOverflow) {
  Create(std::make_unique<MemoryStream>(FileWithAHugeClusterInTheMiddle()), ParserFlags_Video, 0,
         true);
  ASSERT_TRUE(WaitForMetadata());
  auto taken = DrainFinished(m_parser->GetVideoPacketQueue());
  std::vector<int64_t> times;
  for (const Taken& t : taken) times.push_back(t.timestamp);
  EXPECT_EQ(times, (std::vector<int64_t>{0, kHugeCluster, 2}));
  EXPECT_EQ(m_parser->GetError(), ParserError::kNone);
}

// A seek past the huge cluster before it was read: the pass from the target
// never meets it, so the next pass, read from the stream, does. Its packets
// that fit are handed on; the one that does not is dropped.
TEST_F(WebMParserTest, ALoopPassReadAfterASeekDropsAPacketWhoseTimeWouldOverflow) {
  const test::Bytes file = FileWithAHugeClusterInTheMiddle();
  auto stream = std::make_unique<DownloadStream>();
  DownloadStream* download = stream.get();
  Create(std::move(stream), ParserFlags_Video, 0, true);
  const size_t headers = HeadersOf(file);
  download->Feed(file.data(), headers);
  const bool waiting =
      WaitForMetadata() && test::Eventually([&] { return download->IsReaderWaiting(); });
  if (!waiting) download->Finish();  // else the parser's destructor waits in Read
  ASSERT_TRUE(waiting);
  m_parser->Seek(kHugeCluster + 1);
  download->Feed(file.data() + headers, file.size() - headers);
  download->Finish();
  auto taken = DrainFinished(m_parser->GetVideoPacketQueue());
  const int64_t offset = static_cast<int64_t>(kLongDuration);
  std::vector<int64_t> times;
  for (const Taken& t : taken) {
    if (!t.marker) times.push_back(t.timestamp);
  }
  EXPECT_EQ(times, (std::vector<int64_t>{2, offset, offset + 2}));
}

// Five pictures 100 ms apart in 500 ms, key frames at 0 and 200 ms.
test::Bytes FileWithTwoKeyFrames() {
  using namespace test;
  return Cat(
      {EbmlHeader(), Segment({Info(1000000, 500), Tracks({VideoTrack(1)}),
                              Cluster(0, {SimpleBlock(1, 0, {1}), SimpleBlock(1, 100, {2}, false)}),
                              Cluster(200, {SimpleBlock(1, 0, {3}), SimpleBlock(1, 100, {4}, false),
                                            SimpleBlock(1, 200, {5}, false)})})});
}

// With a loop start L each pass after the first adds D - L to the offset and
// is replayed from the key frame at or before L, its packets before L preroll.
struct LoopStartCase {
  const char* name;
  int64_t loopStartMs;
  // (time ms, preroll, pass start) of the packets after the first pass's five.
  std::vector<std::tuple<int64_t, bool, bool>> later;
};

class LoopStartPassTest : public ParserTest, public ::testing::WithParamInterface<LoopStartCase> {};

TEST_P(LoopStartPassTest, PassesAfterTheFirstStartAtTheLoopStart) {
  const test::Bytes file = FileWithTwoKeyFrames();
  auto stream = std::make_unique<DownloadStream>();
  DownloadStream* download = stream.get();
  Create(std::move(stream), ParserFlags_Video, 0, true);
  m_parser->SetLoopStart(GetParam().loopStartMs * kMs);  // before a packet is read
  download->Feed(file.data(), file.size());
  download->Finish();
  ASSERT_TRUE(WaitForMetadata());
  auto* queue = m_parser->GetVideoPacketQueue();
  const auto& later = GetParam().later;
  const auto taken = TakeCount(queue, 5 + later.size());
  ASSERT_EQ(taken.size(), 5 + later.size());
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(taken[i].timestamp, static_cast<int64_t>(i) * 100 * kMs) << i;
    EXPECT_FALSE(taken[i].preroll || taken[i].passStart) << i;
  }
  for (size_t i = 0; i < later.size(); ++i) {
    const Taken& t = taken[5 + i];
    EXPECT_EQ(t.timestamp, std::get<0>(later[i]) * kMs) << i;
    EXPECT_EQ(t.preroll, std::get<1>(later[i])) << i;
    EXPECT_EQ(t.passStart, std::get<2>(later[i])) << i;
  }
  EXPECT_EQ(m_parser->GetLoopPassAt(499 * kMs), 0u);
  const int64_t length = 500 - (GetParam().loopStartMs < 500 ? GetParam().loopStartMs : 0);
  EXPECT_EQ(m_parser->GetLoopPassAt(500 * kMs), 1u);
  EXPECT_EQ(m_parser->GetLoopPassAt((500 + length) * kMs), 2u);
  EXPECT_EQ(m_parser->GetLoopPassLength(), length * kMs);
}

INSTANTIATE_TEST_SUITE_P(
    LoopStarts, LoopStartPassTest,
    ::testing::Values(
        // L = 250 ms: offset 250 ms a pass, from the key frame at 200 ms.
        LoopStartCase{"BetweenKeyFrames",
                      250,
                      {{450, true, true},
                       {550, false, false},
                       {650, false, false},
                       {700, true, true},
                       {800, false, false},
                       {900, false, false}}},
        // L = 200 ms: the key frame itself, none of it preroll.
        LoopStartCase{
            "AtAKeyFrame",
            200,
            {{500, false, true}, {600, false, false}, {700, false, false}, {800, false, true}}},
        // At or past the end: the whole file again.
        LoopStartCase{"PastTheEnd",
                      500,
                      {{500, false, true},
                       {600, false, false},
                       {700, false, false},
                       {800, false, false},
                       {900, false, false},
                       {1000, false, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------------------
// Subtitles.

namespace {

std::vector<std::string> CueTexts(const std::vector<SubtitleCue>& cues) {
  std::vector<std::string> texts;
  for (const SubtitleCue& cue : cues) texts.push_back(cue.text);
  return texts;
}

using Texts = std::vector<std::string>;

}  // namespace

// Every readable subtitle track's blocks become cues, numbered among the
// subtitle tracks; a damaged block is skipped and those after it are read.
TEST_F(WebMParserTest, SubtitleBlocksBecomeCuesAndADamagedOneIsSkipped) {
  using namespace test;
  const Bytes file =
      Cat({EbmlHeader(),
           Segment({Info(1000000, 1000),
                    Tracks({VideoTrack(1), CodecTrack(2, 1, "S_TEXT/WEBVTT"),
                            CodecTrack(3, 0x11, "S_TEXT/ASS"),
                            CodecTrack(4, 0x11, "D_WEBVTT/SUBTITLES")}),
                    Cluster(0, {SimpleBlock(1, 0, {1}), BlockGroup(2, 0, "a", 500, "line:0\nid1\n"),
                                BlockGroup(3, 0, "not read"), BlockGroup(4, 100, "x\ny\nopen"),
                                BlockGroup(4, 300, "no lines: damaged", 100),
                                BlockGroup(4, 400, "\n\nnext", 200)})})});
  Create(std::make_unique<MemoryStream>(file), ParserFlags_Video);
  ASSERT_TRUE(WaitForMetadata());
  EXPECT_EQ(DrainFinished(m_parser->GetVideoPacketQueue()).size(), 1u);
  SubtitleCueStore* store = m_parser->GetSubtitleCues();
  ASSERT_NE(store, nullptr);
  std::vector<SubtitleCue> first = store->Collect(0, 0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, "id1");
  EXPECT_EQ(first[0].settings, "line:0");
  EXPECT_EQ(first[0].VisibleEnd(), 500 * kMs);
  EXPECT_TRUE(store->Collect(1, 0).empty());                     // S_TEXT/ASS: listed, not read
  std::vector<SubtitleCue> open = store->Collect(2, 399 * kMs);  // open until "next"
  ASSERT_EQ(CueTexts(open), Texts({"open"}));
  EXPECT_EQ(open[0].id, "x");
  EXPECT_EQ(open[0].VisibleEnd(), 400 * kMs);
  EXPECT_EQ(CueTexts(store->Collect(2, 599 * kMs)), Texts({"next"}));
  EXPECT_TRUE(store->Collect(2, 600 * kMs).empty());
  EXPECT_EQ(store->GetCount(), 0u);
}

// Texts over 64 KiB are cut; the first cut is logged, later ones are not.
TEST_F(WebMParserTest, LongCuesAreCutAndTheFirstIsLogged) {
  using namespace test;
  vesk_host::ClearLog();
  const std::string text(SubtitleCueParser::kMaxTextBytes + 100, 't');
  const Bytes file =
      Cat({EbmlHeader(),
           Segment({Info(1000000), Tracks({CodecTrack(1, 0x11, "S_TEXT/UTF8")}),
                    Cluster(0, {BlockGroup(1, 0, text, 100), BlockGroup(1, 200, text, 100)})})});
  Create(std::make_unique<MemoryStream>(file), ParserFlags_Video);
  ASSERT_TRUE(WaitForMetadata());
  SubtitleCueStore* store = m_parser->GetSubtitleCues();
  ASSERT_TRUE(test::Eventually([&] { return store->GetCount() == 2; }));
  for (int64_t at : {0, 200}) {
    std::vector<SubtitleCue> cues = store->Collect(0, at * kMs);
    ASSERT_EQ(cues.size(), 1u) << at;
    EXPECT_EQ(cues[0].text, text.substr(0, SubtitleCueParser::kMaxTextBytes)) << at;
  }
  std::vector<vesk_host::LogLine> lines = vesk_host::LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].channel, "_videoplayer/Main");
  EXPECT_EQ(lines[0].text,
            "WebMParser: a subtitle cue longer than 65536 bytes was cut (logged once)");
}

// A seek starts reading at the key frame's cluster; the cues of the look-back
// before the target are read first, so one that began in an earlier cluster
// and lasts past the target is on. One that began longer before is not.
TEST_F(WebMParserTest, ASeekReadsBackTheCuesOnAtTheTarget) {
  using namespace test;
  const Bytes file =
      Cat({EbmlHeader(),
           Segment({Info(1000000), Tracks({VideoTrack(1), CodecTrack(2, 0x11, "S_TEXT/UTF8")}),
                    Cluster(0, {SimpleBlock(1, 0, {1}), BlockGroup(2, 0, "too early", 20000)}),
                    Cluster(5000, {SimpleBlock(1, 0, {2}), BlockGroup(2, 0, "on", 8000),
                                   BlockGroup(2, 100, "over", 1000)}),
                    Cluster(12000, {SimpleBlock(1, 0, {3}), SimpleBlock(1, 1000, {4}, false)})})});
  Create(std::make_unique<MemoryStream>(file), ParserFlags_Video);
  ASSERT_TRUE(WaitForMetadata());
  auto* video = m_parser->GetVideoPacketQueue();
  ASSERT_TRUE(test::Eventually([&] { return video->IsFinished(); }));
  SubtitleCueStore* store = m_parser->GetSubtitleCues();
  EXPECT_EQ(CueTexts(store->Collect(0, 12500 * kMs)), Texts({"too early", "on"}));
  EXPECT_EQ(store->GetCount(), 2u);  // what has ended is gone
  m_parser->Seek(12500 * kMs);
  const uint32_t seek = m_parser->GetSeekCount();
  std::vector<Taken> after = DrainFinished(video);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[1].timestamp, 12000 * kMs);  // from the key frame's cluster
  ASSERT_TRUE(test::Eventually([&] { return store->GetGeneration() == seek; }));
  EXPECT_EQ(CueTexts(store->Collect(0, 12500 * kMs)), Texts({"on"}));
}

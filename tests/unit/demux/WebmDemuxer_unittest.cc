#include "demux/WebmDemuxer.h"

#include <gmock/gmock.h>
#include <memory>

#include "EbmlBuilder.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "VeskHost.h"
#include "demux/ZemStreamIo.h"
#include "streams/MemoryStream.h"

namespace {

using Result = WebmDemuxer::Result;

using test::Bytes;

// ReadPacket hands out a raw pointer that the caller has to delete. Wrapping it in a PacketPtr
// right after a kPacket result frees it even when a failing ASSERT leaves the test early.
struct PacketDeleter {
  void operator()(WebmPacket* p) const { delete p; }
};
using PacketPtr = std::unique_ptr<WebmPacket, PacketDeleter>;

// What the tests compare of one packet, copied out so that it stays valid after the packet is
// deleted.
struct Read {
  int32_t track;
  int64_t timestamp;
  uint32_t size;  // of the first chunk
  uint32_t chunks;
  bool alpha;
  int64_t discardPadding;
};

// A demuxer over a memory copy of a fixture or of given bytes.
class DemuxerTest : public test::TrackedLeakCheck {
 protected:
  Result Open(const Bytes& bytes) {
    m_demuxer.reset();
    m_stream = std::make_unique<MemoryStream>(bytes);
    m_demuxer.reset(
        ZemNewTracked<WebmDemuxer>("test", "test", 1, zem_stream_io::MakeIo(m_stream.get())));
    return m_demuxer->Open();
  }
  Result OpenMedia(const std::string& name) { return Open(test::ReadMedia(name)); }

  // Reads packets until the demuxer stops delivering; `*result` gets the
  // last ReadPacket result.
  std::vector<Read> ReadAll(Result* result = nullptr) {
    std::vector<Read> reads;
    for (;;) {
      WebmPacket* raw = nullptr;
      Result r = m_demuxer->ReadPacket(&raw);
      // Both the end of the stream and an error stop the loop. A caller that has to tell them
      // apart passes `result`, usually preset to kPacket, a value that is never stored here, so
      // that a forgotten store would show.
      if (r != Result::kPacket) {
        if (result != nullptr) *result = r;
        return reads;
      }
      PacketPtr packet(raw);
      const uint8_t* data;
      // `size` stays 0 if the packet yields no first chunk; `alphaSize` is only there to be filled
      // and is not used.
      uint32_t size = 0, alphaSize;
      packet->GetChunk(0, &data, &size);
      // Braced initialisers are evaluated left to right, and `size` was fetched above, so
      // GetAlphaData may overwrite `data` here without harm: no pointer is kept, only whether
      // there was alpha.
      reads.push_back(Read{packet->Track(), packet->Timestamp(), size, packet->ChunkCount(),
                           packet->GetAlphaData(&data, &alphaSize), packet->DiscardPadding()});
    }
  }

  // Releases the demuxer before the stream it reads from, and both before the base class's
  // TearDown, so that the fixture holds no allocation any more when that runs.
  void TearDown() override {
    m_demuxer.reset();
    m_stream.reset();
    test::TrackedLeakCheck::TearDown();
  }

  struct Deleter {
    void operator()(WebmDemuxer* d) const { delete d; }
  };
  // Declared before m_demuxer because members are destroyed in reverse order: even without
  // TearDown the demuxer would go before its stream.
  std::unique_ptr<MemoryStream> m_stream;
  std::unique_ptr<WebmDemuxer, Deleter> m_demuxer;
};

// `textTrack`: a subtitle track, whose sizes ffmpeg reports differently.
void ExpectMatchesListing(const std::vector<Read>& reads,
                          const std::vector<test::ExpectedPacket>& expected, size_t from,
                          int32_t textTrack = -1) {
  // `from` is the listing index at which `reads` should begin and must not exceed the listing's
  // size, as the subtraction is unsigned. The count is asserted first because the loop indexes
  // `expected` by it; a failure here returns from this helper only, and the calling test goes on.
  ASSERT_EQ(reads.size(), expected.size() - from);
  for (size_t i = 0; i < reads.size(); ++i) {
    const test::ExpectedPacket& e = expected[from + i];
    EXPECT_EQ(reads[i].track, e.track) << "packet " << from + i;
    // The listing is in milliseconds, packets are in nanoseconds: 40 ms is compared as 40000000.
    EXPECT_EQ(reads[i].timestamp, e.timestampMs * 1000000) << "packet " << from + i;
    if (e.track != textTrack) {
      EXPECT_EQ(reads[i].size, e.size) << "packet " << from + i;
    }
    // None of the packets compared with a listing is laced, so each has exactly one chunk.
    EXPECT_EQ(reads[i].chunks, 1u) << "packet " << from + i;
    EXPECT_EQ(reads[i].alpha, e.alpha) << "packet " << from + i;
  }
}

// ---------------------------------------------------------------------------

class DemuxerListingTest : public DemuxerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DemuxerListingTest, DeliversEveryPacketOnceInFileOrder) {
  // The parameter is a bare name because it leads to both the media file and its packet listing.
  std::string name = GetParam();
  ASSERT_EQ(OpenMedia(name + ".webm"), Result::kOk);
  auto expected = test::ReadExpectedPackets(name);
  // An empty listing would match a demuxer that delivers nothing, so it is ruled out before the
  // comparison.
  ASSERT_FALSE(expected.empty());
  Result result = Result::kPacket;
  ExpectMatchesListing(ReadAll(&result), expected, 0, name == "with_subtitles" ? 2 : -1);
  EXPECT_EQ(result, Result::kEndOfStream);
  WebmPacket* raw = nullptr;
  EXPECT_EQ(m_demuxer->ReadPacket(&raw), Result::kEndOfStream);  // still the end
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DemuxerListingTest,
                         ::testing::Values("vp8_vorbis", "vp9_alpha", "vp8_alpha", "with_subtitles",
                                           "two_audio_tracks", "no_cues"));

using WebmDemuxerTest = DemuxerTest;

TEST_F(WebmDemuxerTest, ReadsTheHeadersOfVp8Vorbis) {
  ASSERT_EQ(OpenMedia("vp8_vorbis.webm"), Result::kOk);
  ASSERT_EQ(m_demuxer->GetTrackCount(), 2u);
  EXPECT_EQ(m_demuxer->GetTrackKind(0), WebmDemuxer::TrackKind::Video);
  EXPECT_EQ(m_demuxer->GetTrackCodec(0), WebmDemuxer::Codec::VP8);
  EXPECT_EQ(m_demuxer->GetTrackKind(1), WebmDemuxer::TrackKind::Audio);
  EXPECT_EQ(m_demuxer->GetTrackCodec(1), WebmDemuxer::Codec::Vorbis);
  EXPECT_STREQ(m_demuxer->GetTrackCodecId(0), "V_VP8");
  EXPECT_STREQ(m_demuxer->GetTrackCodecId(1), "A_VORBIS");
  WebmDemuxer::VideoParams video;
  ASSERT_TRUE(m_demuxer->GetVideoParams(0, &video));
  EXPECT_EQ(video.width, 96u);
  EXPECT_EQ(video.height, 64u);
  EXPECT_EQ(video.alphaMode, 0u);
  WebmDemuxer::AudioParams audio;
  // Asking for the parameters of the other kind is refused: track 0 is the video track.
  EXPECT_FALSE(m_demuxer->GetAudioParams(0, &audio));
  ASSERT_TRUE(m_demuxer->GetAudioParams(1, &audio));
  EXPECT_EQ(audio.rate, 44100.0);
  EXPECT_EQ(audio.channels, 1u);
  EXPECT_EQ(audio.depth, 32u);
  int64_t duration = 0;
  ASSERT_TRUE(m_demuxer->GetDuration(&duration));
  // 2.003 seconds in nanoseconds.
  EXPECT_EQ(duration, 2003000000);
  uint32_t count = 0;
  ASSERT_TRUE(m_demuxer->GetCodecDataCount(1, &count));
  // Vorbis needs three setup packets before any audio (identification, comment and setup header),
  // and each is counted separately.
  EXPECT_EQ(count, 3u);
  EXPECT_FALSE(m_demuxer->GetCodecDataCount(0, &count));  // VP8 has no private data
}

// The CodecID as stated, for log lines: cut to 31 characters, and with
// what is not printable ASCII shown as '?'.
TEST_F(WebmDemuxerTest, ReportsEachTracksCodecIdPrintably) {
  using namespace test;
  auto track = [](uint64_t number, const std::string& id) {
    return Element(
        0xAE, Cat({Uint(0xD7, number), Uint(0x73C5, number), Uint(0x83, 2), String(0x86, id)}));
  };
  const std::string longId = "A_" + std::string(40, 'X');
  const Bytes tracks = Tracks({track(1, "A_AAC"), track(2, longId), track(3, "A_\x01\xC3\xA9")});
  ASSERT_EQ(Open(Cat({EbmlHeader(), Segment({Info(1000000), tracks})})), Result::kOk);
  ASSERT_EQ(m_demuxer->GetTrackCount(), 3u);
  EXPECT_STREQ(m_demuxer->GetTrackCodecId(0), "A_AAC");
  EXPECT_EQ(m_demuxer->GetTrackCodec(0), WebmDemuxer::Codec::Unknown);
  EXPECT_EQ(m_demuxer->GetTrackCodecId(1), longId.substr(0, 31));
  EXPECT_STREQ(m_demuxer->GetTrackCodecId(2), "A_???");
  EXPECT_STREQ(m_demuxer->GetTrackCodecId(3), "");
}

TEST_F(WebmDemuxerTest, ReportsAlphaModeOpusAndMissingDuration) {
  ASSERT_EQ(OpenMedia("vp9_alpha.webm"), Result::kOk);
  WebmDemuxer::VideoParams video;
  ASSERT_TRUE(m_demuxer->GetVideoParams(0, &video));
  EXPECT_EQ(m_demuxer->GetTrackCodec(0), WebmDemuxer::Codec::VP9);
  EXPECT_EQ(video.alphaMode, 1u);
  ASSERT_EQ(OpenMedia("vp8_opus.webm"), Result::kOk);
  EXPECT_EQ(m_demuxer->GetTrackCodec(1), WebmDemuxer::Codec::Opus);
  ASSERT_EQ(OpenMedia("no_duration.webm"), Result::kOk);
  // An arbitrary value that shows whether a failing GetDuration leaves its output alone.
  int64_t duration = 7;
  EXPECT_FALSE(m_demuxer->GetDuration(&duration));
  EXPECT_EQ(duration, 7);
}

// Each track's description as scripts see it: codec names for the codecs
// decoded, the codec id otherwise; Language "und" and Name "" when absent
// (libwebm alone would say "eng"); FlagDefault as stated (absent: set);
// index counted per type, subtitles apart from other tracks.
TEST_F(WebmDemuxerTest, DescribesEveryTrackInFileOrder) {
  using namespace test;
  auto entry = [](uint64_t number, uint64_t type, const std::string& codec, const Bytes& more) {
    return Element(0xAE, Cat({Uint(0xD7, number), Uint(0x73C5, number), Uint(0x83, type),
                              String(0x86, codec), more}));
  };
  const Bytes picture = Element(0xE0, Cat({Uint(0xB0, 320), Uint(0xBA, 240), Uint(0x53C0, 1)}));
  const Bytes sound = Element(0xE1, Cat({Float(0xB5, 44100.0), Uint(0x9F, 6)}));
  const Bytes labels = Cat({String(0x22B59C, "ger"), String(0x536E, "Kommentar"), Uint(0x88, 0)});
  ASSERT_EQ(
      Open(Cat({EbmlHeader(),
                Segment({Info(1000000),
                         Tracks({entry(1, 1, "V_AV1", picture), entry(2, 2, "A_AAC", sound),
                                 entry(3, 0x11, "S_TEXT/UTF8", labels),
                                 entry(4, 2, "A_OPUS", Cat({sound, labels})),
                                 entry(5, 0x21, "D_WEBVTT/METADATA", {}), entry(6, 1, "V_VP9", {}),
                                 entry(7, 2, "A_VORBIS", {}), entry(8, 1, "V_VP8", {})}),
                         Cluster(0, {})})})),
      Result::kOk);
  struct Expected {
    TrackType type;
    uint32_t index;
    const char* codec;
    const char* language;
    const char* name;
    bool isDefault;
  };
  const Expected expected[] = {
      {TrackType::Video, 0, "AV1", "und", "", true},
      {TrackType::Audio, 0, "A_AAC", "und", "", true},
      {TrackType::Subtitle, 0, "S_TEXT/UTF8", "ger", "Kommentar", false},
      {TrackType::Audio, 1, "Opus", "ger", "Kommentar", false},
      {TrackType::Other, 0, "D_WEBVTT/METADATA", "und", "", true},
      {TrackType::Video, 1, "VP9", "und", "", true},
      {TrackType::Audio, 2, "Vorbis", "und", "", true},
      {TrackType::Video, 2, "VP8", "und", "", true},
  };
  ASSERT_EQ(m_demuxer->GetTrackCount(), 8u);
  for (uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const TrackMetadata* track = m_demuxer->GetTrackMetadata(i);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->type, expected[i].type);
    EXPECT_EQ(track->index, expected[i].index);
    EXPECT_STREQ(track->codec, expected[i].codec);
    EXPECT_STREQ(track->language, expected[i].language);
    EXPECT_STREQ(track->name, expected[i].name);
    EXPECT_EQ(track->isDefault, expected[i].isDefault);
  }
  const TrackMetadata* video = m_demuxer->GetTrackMetadata(0);
  EXPECT_EQ(video->width, 320u);
  EXPECT_EQ(video->height, 240u);
  EXPECT_TRUE(video->hasAlpha);
  EXPECT_EQ(video->channels, 0u);
  EXPECT_FALSE(m_demuxer->GetTrackMetadata(5)->hasAlpha);
  EXPECT_EQ(m_demuxer->GetTrackMetadata(3)->channels, 6u);
  EXPECT_EQ(m_demuxer->GetTrackMetadata(2)->channels, 0u);  // a subtitle track has none
  EXPECT_EQ(m_demuxer->GetTrackMetadata(2)->width, 0u);
  EXPECT_EQ(m_demuxer->GetTrackMetadata(8), nullptr);
}

// An Opus track's CodecDelay (the 312-sample pre-skip) and SeekPreRoll
// (80 ms); the DiscardPadding of the last block (24 samples), none elsewhere.
TEST_F(WebmDemuxerTest, ReportsOpusDelaysAndTheDiscardPadding) {
  ASSERT_EQ(OpenMedia("opus_trimmed.webm"), Result::kOk);
  EXPECT_EQ(m_demuxer->GetTrackCodec(0), WebmDemuxer::Codec::Opus);
  WebmDemuxer::AudioParams audio;
  ASSERT_TRUE(m_demuxer->GetAudioParams(0, &audio));
  // Opus counts samples at 48 kHz: 312 / 48000 s is 6.5 ms, or 6500000 ns.
  EXPECT_EQ(audio.codecDelay, 6500000u);
  EXPECT_EQ(audio.seekPreRoll, 80000000u);
  std::vector<Read> reads = ReadAll();
  ASSERT_GT(reads.size(), 2u);
  // Every packet but the last. Writing `i + 1 < size` rather than `i < size - 1` avoids wrapping
  // round when the list is empty.
  for (size_t i = 0; i + 1 < reads.size(); ++i) EXPECT_EQ(reads[i].discardPadding, 0) << i;
  // 24 samples at 48 kHz are 0.5 ms, or 500000 ns.
  EXPECT_EQ(reads.back().discardPadding, 500000);
}

TEST_F(WebmDemuxerTest, SplitsLacedBlocksIntoChunksAndFindsAdditionOne) {
  using namespace test;
  // Xiph lacing: 3 frames of 2, 3 and (the rest) 4 bytes.
  Bytes laced = Element(0xA3, Bytes{0x81, 0, 0, 0x82, 2, 2, 3, 1, 1, 2, 2, 2, 3, 3, 3, 3});
  auto blockGroup = [](int16_t timecode, uint64_t additionId, bool withReference) {
    Bytes block = Element(0xA1, Bytes{0x81, static_cast<uint8_t>(timecode >> 8),
                                      static_cast<uint8_t>(timecode), 0x00, 9, 9});
    Bytes more = Element(0xA6, Cat({Uint(0xEE, additionId), Element(0xA5, Bytes{5, 6, 7})}));
    Bytes body = Cat({block, Element(0x75A1, more)});
    if (withReference) body = Cat({body, Uint(0xFB, 1)});
    return Element(0xA0, body);
  };
  ASSERT_EQ(Open(Cat({EbmlHeader(), Segment({Info(1000000), Tracks({VideoTrack(1)}),
                                             Cluster(0, {laced, blockGroup(40, 1, false),
                                                         blockGroup(80, 2, true)})})})),
            Result::kOk);
  WebmPacket* raw = nullptr;
  ASSERT_EQ(m_demuxer->ReadPacket(&raw), Result::kPacket);
  PacketPtr first(raw);
  ASSERT_EQ(first->ChunkCount(), 3u);
  const uint8_t* data;
  uint32_t size;
  uint32_t sizes[3];
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(first->GetChunk(i, &data, &size));
    sizes[i] = size;
    EXPECT_EQ(data[0], i + 1);
  }
  EXPECT_EQ(sizes[0], 2u);
  EXPECT_EQ(sizes[1], 3u);
  EXPECT_EQ(sizes[2], 4u);
  EXPECT_TRUE(first->IsKeyframe());
  ASSERT_EQ(m_demuxer->ReadPacket(&raw), Result::kPacket);
  PacketPtr second(raw);
  EXPECT_EQ(second->Timestamp(), 40000000);
  ASSERT_TRUE(second->GetAlphaData(&data, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(data[0], 5);
  EXPECT_TRUE(second->IsKeyframe());  // no reference
  ASSERT_EQ(m_demuxer->ReadPacket(&raw), Result::kPacket);
  PacketPtr third(raw);
  EXPECT_FALSE(third->GetAlphaData(&data, &size));  // addition 2 is not alpha
  EXPECT_FALSE(third->IsKeyframe());
  EXPECT_EQ(m_demuxer->ReadPacket(&raw), Result::kEndOfStream);
}

// ---------------------------------------------------------------------------
// Seeking: with Cues, and by walking the clusters without them.

struct SeekCase {
  const char* file;
  int64_t targetMs;
};

class DemuxerSeekTest : public DemuxerTest, public ::testing::WithParamInterface<SeekCase> {};

// Index in the listing where reading resumes after seeking `file` to `ms`.
size_t ResumeIndex(const std::vector<Read>& reads, const std::vector<test::ExpectedPacket>& all) {
  // Works because `reads` runs from the landing point to the end of the file: with 10 packets
  // listed and 4 read, reading resumed at index 6. `reads` must not be longer than the listing, or
  // the unsigned result wraps round, and a reading cut short by an error would shift the index.
  return all.size() - reads.size();
}

TEST_P(DemuxerSeekTest, ResumesAtTheLastClusterAtOrBeforeTheTarget) {
  SeekCase c = GetParam();
  auto listing = test::ReadExpectedPackets("vp8_vorbis");  // all three share one layout
  // Where the Cues of the complete file lead.
  ASSERT_EQ(OpenMedia("vp8_vorbis.webm"), Result::kOk);
  // Track 0 is the video track, and the target is converted from milliseconds to nanoseconds.
  ASSERT_EQ(m_demuxer->SeekTrack(0, c.targetMs * 1000000), Result::kOk);
  auto withCues = ReadAll();
  ASSERT_FALSE(withCues.empty());
  size_t expectedIndex = ResumeIndex(withCues, listing);

  // The same target in the file under test. For the cases that name vp8_vorbis.webm itself, this
  // compares a seek straight after opening with one made from the end of the stream.
  ASSERT_EQ(OpenMedia(c.file), Result::kOk);
  ReadAll();  // read to the end first, as a player waiting at the end would
  ASSERT_EQ(m_demuxer->SeekTrack(0, c.targetMs * 1000000), Result::kOk);
  Result result = Result::kPacket;
  auto reads = ReadAll(&result);
  EXPECT_EQ(result, Result::kEndOfStream);
  ASSERT_FALSE(reads.empty());
  // The landing point may not lie after the target, or a player would miss what comes before it; a
  // target below 0 counts as 0.
  EXPECT_LE(reads[0].timestamp, std::max<int64_t>(c.targetMs, 0) * 1000000);
  EXPECT_EQ(ResumeIndex(reads, listing), expectedIndex);
  if (std::string(c.file) == "no_duration.webm") return;  // muxed apart: other sizes
  ExpectMatchesListing(reads, listing, expectedIndex);
}

// The 60000 ms targets lie far beyond the two seconds of media: such a seek still succeeds and
// leads to the last cluster. The case without a duration shows that seeking does not depend on
// one.
INSTANTIATE_TEST_SUITE_P(
    Targets, DemuxerSeekTest,
    ::testing::Values(SeekCase{"vp8_vorbis.webm", 0}, SeekCase{"vp8_vorbis.webm", 1500},
                      SeekCase{"vp8_vorbis.webm", 60000}, SeekCase{"no_cues.webm", 0},
                      SeekCase{"no_cues.webm", 600}, SeekCase{"no_cues.webm", 1500},
                      SeekCase{"no_cues.webm", 60000}, SeekCase{"no_duration.webm", 1500}));

// Complements the test above, which takes its expected position from the demuxer itself and would
// also pass if every seek went back to the start. Here a seek to 1.5 s has to leave out some
// packets and land at 0.9 s or later, with and without Cues.
TEST_F(WebmDemuxerTest, SeekingPastTheFirstClusterSkipsIt) {
  auto listing = test::ReadExpectedPackets("vp8_vorbis");
  for (const char* file : {"vp8_vorbis.webm", "no_cues.webm"}) {
    ASSERT_EQ(OpenMedia(file), Result::kOk);
    ASSERT_EQ(m_demuxer->SeekTrack(0, 1500000000), Result::kOk);
    auto reads = ReadAll();
    ASSERT_FALSE(reads.empty());
    EXPECT_GT(ResumeIndex(reads, listing), 0u) << file;
    EXPECT_GE(reads[0].timestamp, 900000000) << file;
  }
}

TEST_F(WebmDemuxerTest, ClustersOfUnknownSizeSeekFromTheFirstCluster) {
  using namespace test;
  Bytes file = Cat(
      {EbmlHeader(),
       Segment({Info(1000000, 2000), Tracks({VideoTrack(1)}),
                UnknownSizeCluster(0, {SimpleBlock(1, 0, {1, 2}), SimpleBlock(1, 500, {3})}),
                UnknownSizeCluster(1000, {SimpleBlock(1, 0, {4}), SimpleBlock(1, 500, {5})})})});
  ASSERT_EQ(Open(file), Result::kOk);
  // Nothing is known about the clusters yet and the first cannot be skipped:
  // everything before the target arrives again.
  ASSERT_EQ(m_demuxer->SeekTrack(0, 1200000000), Result::kOk);
  auto fromStart = ReadAll();
  ASSERT_EQ(fromStart.size(), 4u);
  EXPECT_EQ(fromStart[0].timestamp, 0);
  EXPECT_EQ(fromStart[3].timestamp, 1500000000);
  // Reading has taught the demuxer where the second cluster starts.
  ASSERT_EQ(m_demuxer->SeekTrack(0, 1200000000), Result::kOk);
  auto learnt = ReadAll();
  ASSERT_EQ(learnt.size(), 2u);
  EXPECT_EQ(learnt[0].timestamp, 1000000000);
}

// A file whose Cues follow its clusters (found through the SeekHead) and name
// only the first cluster: a seek through them lands there, a walk at the
// last cluster at or before the target. `cuesBody`: where the Cues' body
// begins in the file.
struct CuesAtTheEnd {
  Bytes file;
  size_t cuesBody = 0;
};

CuesAtTheEnd MakeCuesAtTheEnd() {
  using namespace test;
  auto seekHead = [](uint64_t cuesOffset) {
    return Element(
        0x114D9B74,
        Element(0x4DBB, Cat({Element(0x53AB, Id(0x1C53BB6B)), Uint(0x53AC, cuesOffset)})));
  };
  Bytes headers = Cat({Info(1000000, 3000), Tracks({VideoTrack(1)})});
  Bytes clusters =
      Cat({Cluster(0, {SimpleBlock(1, 0, {1})}), Cluster(1000, {SimpleBlock(1, 0, {2})}),
           Cluster(2000, {SimpleBlock(1, 0, {3})})});
  uint64_t firstCluster = seekHead(0).size() + headers.size();  // within the segment's body
  Bytes cues = Element(
      0x1C53BB6B,
      Element(0xBB,
              Cat({Uint(0xB3, 0), Element(0xB7, Cat({Uint(0xF7, 1), Uint(0xF1, firstCluster)}))})));
  Bytes body = Cat({seekHead(firstCluster + clusters.size()), headers, clusters, cues});
  CuesAtTheEnd result;
  result.file = Cat({EbmlHeader(), Segment({body})});
  result.cuesBody = result.file.size() - cues.size() + 12;  // past the Cues' id and size
  return result;
}

struct CuesLaterCase {
  const char* name;
  bool readFirst;  // every packet is read before the seek, the Cues with them
  int64_t targetMs;
  int64_t landingMs;  // the first packet after the seek
};

// Found by googletest through the parameter's namespace, so it has to stay beside the struct;
// failure messages then show the case's name and not its raw bytes.
void PrintTo(const CuesLaterCase& c, std::ostream* os) { *os << c.name; }

class DemuxerCuesLaterTest : public DemuxerTest,
                             public ::testing::WithParamInterface<CuesLaterCase> {};

// Until the reading has passed them, the Cues may still be downloading: a
// seek goes through the clusters and reads nothing of the Cues' body (here
// reading it fails); once read, the Cues are used.
TEST_P(DemuxerCuesLaterTest, UsesTheCuesOnlyOnceTheReadingHasPassedThem) {
  const CuesLaterCase& c = GetParam();
  CuesAtTheEnd layout = MakeCuesAtTheEnd();
  ASSERT_EQ(Open(layout.file), Result::kOk);
  if (c.readFirst) {
    Result result = Result::kPacket;
    // Reading to the end passes all three clusters and then the Cues behind them.
    EXPECT_EQ(ReadAll(&result).size(), 3u);
    EXPECT_EQ(result, Result::kEndOfStream);
  } else {
    // Set only after Open, which gets by without this part of the file. From here on a seek that
    // tries to use the Cues runs into a read error.
    m_stream->FailReadsAt(static_cast<int64_t>(layout.cuesBody));
  }
  ASSERT_EQ(m_demuxer->SeekTrack(0, c.targetMs * 1000000), Result::kOk);
  // The final result is not asked for, because in the unread cases the reading may run on into the
  // failing bytes.
  auto reads = ReadAll();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0].timestamp, c.landingMs * 1000000);
}

// The clusters start at 0, 1000 and 2000 ms. For a target of 2500 a walk lands at 2000, while the
// Cues, which know only the first cluster, lead to 0. The 60000 case makes the walk look beyond
// the last cluster, where it meets the Cues and has to stop before their body.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemuxerCuesLaterTest,
    ::testing::Values(CuesLaterCase{"ClustersBeforeTheCuesAreRead", false, 2500, 2000},
                      CuesLaterCase{"AWalkPastTheLastClusterStopsAtTheCues", false, 60000, 2000},
                      CuesLaterCase{"TheCuesOnceRead", true, 2500, 0}),
    [](const ::testing::TestParamInfo<CuesLaterCase>& info) { return info.param.name; });

// Decoding after a seek starts at a key frame. Video track 1 (key frames
// marked K, others P) and audio track 2; clusters at 0, 1 and 2 s. Without
// Cues the walk notes where key frames are: a seek lands on the cluster of
// the latest key frame at or before the target, and the video blocks before
// that key frame in its cluster are dropped (the audio ones are not).
struct KeyFrameSeekCase {
  const char* name;
  bool midClusterKey;  // the cluster at 1 s has a key frame at 1.5 s
  bool readFirst;      // the file is read to the end before the seek
  int64_t targetMs;
  std::vector<std::pair<int32_t, int64_t>> firstReads;  // (track, ms)
};

void PrintTo(const KeyFrameSeekCase& c, std::ostream* os) { *os << c.name; }

class DemuxerKeyFrameSeekTest : public DemuxerTest,
                                public ::testing::WithParamInterface<KeyFrameSeekCase> {};

TEST_P(DemuxerKeyFrameSeekTest, LandsOnTheLatestKeyFrameAtOrBeforeTheTarget) {
  using namespace test;
  const KeyFrameSeekCase& c = GetParam();
  Bytes audioTrack =
      Element(0xAE, Cat({Uint(0xD7, 2), Uint(0x73C5, 2), Uint(0x83, 2), String(0x86, "A_VORBIS")}));
  auto video = [](int16_t ms, bool key) { return SimpleBlock(1, ms, {1}, key); };
  auto audio = [](int16_t ms) { return SimpleBlock(2, ms, {2}); };
  Bytes file =
      Cat({EbmlHeader(), Segment({Info(1000000, 3000), Tracks({VideoTrack(1), audioTrack}),
                                  Cluster(0, {video(0, true), audio(0), video(500, false)}),
                                  Cluster(1000, {video(0, false), audio(200),
                                                 video(500, c.midClusterKey), video(800, false)}),
                                  Cluster(2000, {video(0, false), audio(0), video(500, false)})})});
  ASSERT_EQ(Open(file), Result::kOk);
  if (c.readFirst) ReadAll();
  ASSERT_EQ(m_demuxer->SeekTrack(0, c.targetMs * 1000000), Result::kOk);
  auto reads = ReadAll();
  ASSERT_GE(reads.size(), c.firstReads.size());
  for (size_t i = 0; i < c.firstReads.size(); ++i) {
    EXPECT_EQ(reads[i].track, c.firstReads[i].first - 1) << "read " << i;
    EXPECT_EQ(reads[i].timestamp, c.firstReads[i].second * 1000000) << "read " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemuxerKeyFrameSeekTest,
    ::testing::Values(
        KeyFrameSeekCase{"OneKeyFrameWalkedBack", false, false, 2500, {{1, 0}, {2, 0}}},
        KeyFrameSeekCase{"OneKeyFrameReadFirst", false, true, 2500, {{1, 0}, {2, 0}}},
        KeyFrameSeekCase{"KeyFrameInsideTheCluster", true, false, 2500, {{2, 1200}, {1, 1500}}},
        KeyFrameSeekCase{"KeyFrameInsideReadFirst", true, true, 1700, {{2, 1200}, {1, 1500}}},
        KeyFrameSeekCase{"TargetBeforeTheKeyFrameInside", true, false, 1200, {{1, 0}, {2, 0}}}),
    [](const ::testing::TestParamInfo<KeyFrameSeekCase>& info) { return info.param.name; });

// A block group is a key frame when it references no other block: the walk
// learns it at the group's end.
TEST_F(WebmDemuxerTest, AWalkTakesABlockGroupWithoutReferencesAsAKeyFrame) {
  using namespace test;
  auto group = [](int16_t ms, bool withReference) {
    Bytes block = Element(
        0xA1, Bytes{0x81, static_cast<uint8_t>(ms >> 8), static_cast<uint8_t>(ms), 0x00, 9});
    return Element(0xA0, withReference ? Cat({block, Uint(0xFB, 1)}) : block);
  };
  Bytes file = Cat({EbmlHeader(), Segment({Info(1000000, 3000), Tracks({VideoTrack(1)}),
                                           Cluster(0, {group(0, false), group(500, true)}),
                                           Cluster(1000, {group(0, false), group(500, true)}),
                                           Cluster(2000, {group(0, true), group(500, true)})})});
  ASSERT_EQ(Open(file), Result::kOk);
  ASSERT_EQ(m_demuxer->SeekTrack(0, 2500000000), Result::kOk);
  auto reads = ReadAll();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0].timestamp, 1000000000);
}

// A stream that flags no key frame at all is read from its first cluster
// after a seek, nothing dropped.
TEST_F(WebmDemuxerTest, AStreamWithoutKeyFlagsSeeksFromTheFirstCluster) {
  using namespace test;
  Bytes file = Cat({EbmlHeader(), Segment({Info(1000000, 3000), Tracks({VideoTrack(1)}),
                                           Cluster(0, {SimpleBlock(1, 0, {1}, false)}),
                                           Cluster(1000, {SimpleBlock(1, 0, {2}, false)}),
                                           Cluster(2000, {SimpleBlock(1, 0, {3}, false)})})});
  ASSERT_EQ(Open(file), Result::kOk);
  ASSERT_EQ(m_demuxer->SeekTrack(0, 2500000000), Result::kOk);
  EXPECT_EQ(ReadAll().size(), 3u);
}

// The reading stops inside a cluster, as at the end of what a download has
// delivered so far (here reading on fails): a target read in that cluster
// lands at its start without the walk skipping past it.
TEST_F(WebmDemuxerTest, ATargetReadInTheClusterBeingReadNeedsNoFurtherByte) {
  using namespace test;
  Bytes file =
      Cat({EbmlHeader(), Segment({Info(1000000, 3000), Tracks({VideoTrack(1)}),
                                  Cluster(0, {SimpleBlock(1, 0, {1})}),
                                  Cluster(1000, {SimpleBlock(1, 0, {2}), SimpleBlock(1, 300, {3}),
                                                 SimpleBlock(1, 600, {4})}),
                                  Cluster(2000, {SimpleBlock(1, 0, {5})})})});
  ASSERT_EQ(Open(file), Result::kOk);
  for (int64_t expected : {0, 1000, 1300}) {
    WebmPacket* raw = nullptr;
    ASSERT_EQ(m_demuxer->ReadPacket(&raw), Result::kPacket);
    PacketPtr packet(raw);
    ASSERT_EQ(packet->Timestamp(), expected * 1000000);
  }
  m_stream->FailReadsAt(m_stream->Tell());  // nothing further has arrived
  ASSERT_EQ(m_demuxer->SeekTrack(0, 1200000000), Result::kOk);
  auto reads = ReadAll();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].timestamp, 1000000000);
  EXPECT_EQ(reads[1].timestamp, 1300000000);
}

// ---------------------------------------------------------------------------
// Bad input.

TEST_F(WebmDemuxerTest, TruncatedFilesEndWithoutError) {
  Bytes whole = test::ReadMedia("vp8_vorbis.webm");
  size_t complete = test::ReadExpectedPackets("vp8_vorbis").size();
  // Below 4300 bytes every length is tried, so that the cut falls on each byte of the headers;
  // after that steps of 409 bytes keep the number of runs down. The full length is never reached,
  // which is why fewer packets than listed are expected.
  for (size_t length = 0; length < whole.size(); length += length < 4300 ? 1 : 409) {
    Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    // A cut within the headers may make Open fail, which is fine here; only files that open have
    // to end cleanly.
    if (Open(part) != Result::kOk) continue;
    Result result = Result::kPacket;
    auto reads = ReadAll(&result);
    EXPECT_EQ(result, Result::kEndOfStream) << "truncated at " << length;
    EXPECT_LT(reads.size(), complete) << "truncated at " << length;
  }
  // Without this the loop would also pass if no shortened file opened at all.
  EXPECT_EQ(Open(Bytes(whole.begin(), whole.begin() + 4000)), Result::kOk);  // headers complete
}

TEST_F(WebmDemuxerTest, AStreamErrorIsFinal) {
  Bytes whole = test::ReadMedia("vp8_vorbis.webm");
  m_stream = std::make_unique<MemoryStream>(whole);
  m_stream->FailReadsAt(30000);
  m_demuxer.reset(
      ZemNewTracked<WebmDemuxer>("test", "test", 1, zem_stream_io::MakeIo(m_stream.get())));
  ASSERT_EQ(m_demuxer->Open(), Result::kOk);
  Result result = Result::kOk;
  auto reads = ReadAll(&result);
  EXPECT_EQ(result, Result::kError);
  EXPECT_GT(reads.size(), 10u);
  WebmPacket* raw = nullptr;
  EXPECT_EQ(m_demuxer->ReadPacket(&raw), Result::kError);
  EXPECT_EQ(m_demuxer->SeekTrack(0, 0), Result::kError);
}

// A block with nothing after its header (a SimpleBlock, and a Block in a
// BlockGroup) is skipped and the blocks after it are read; only the first
// one is logged. (libwebm fails on it: the reading ended there.)
TEST_F(WebmDemuxerTest, EmptyBlocksAreSkippedAndTheFirstIsLogged) {
  using namespace test;
  vesk_host::ClearLog();
  const Bytes emptyBlock = Element(0xA0, Element(0xA1, Bytes{0x81, 0, 30, 0}));
  const Bytes file =
      Cat({EbmlHeader(),
           Segment({Info(1000000), Tracks({VideoTrack(1)}),
                    Cluster(0, {SimpleBlock(1, 0, {1}), SimpleBlock(1, 10, {}),
                                SimpleBlock(1, 20, {3}), emptyBlock, SimpleBlock(1, 40, {5})})})});
  ASSERT_EQ(Open(file), Result::kOk);
  Result result = Result::kPacket;
  std::vector<Read> reads = ReadAll(&result);
  EXPECT_EQ(result, Result::kEndOfStream);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[1].timestamp, 20000000);
  EXPECT_EQ(reads[2].timestamp, 40000000);
  std::vector<vesk_host::LogLine> lines = vesk_host::LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].channel, "_videoplayer/Main");
  EXPECT_THAT(lines[0].text, ::testing::StartsWith("WebmDemuxer: skipped an empty block at byte "));
}

// A subtitle track is one by its codec id, whatever its TrackType (here
// video and metadata); its blocks carry their BlockDuration (-1 without one)
// and block addition. A TrackType subtitle of a codec not read stays a
// subtitle track for scripts but is no track the module reads.
TEST_F(WebmDemuxerTest, SubtitleTracksAreTheirCodecsAndTheirBlocksCarryTheirDuration) {
  using namespace test;
  const Bytes file =
      Cat({EbmlHeader(),
           Segment({Info(1000000),
                    Tracks({VideoTrack(1), CodecTrack(2, 1, "S_TEXT/WEBVTT"),
                            CodecTrack(3, 0x21, "D_WEBVTT/DESCRIPTIONS"),
                            CodecTrack(4, 0x11, "S_TEXT/ASS"), CodecTrack(5, 0x11, "S_TEXT/UTF8")}),
                    Cluster(0, {SimpleBlock(1, 0, {1}), BlockGroup(2, 10, "a", 500, "line:0\nid\n"),
                                BlockGroup(3, 20, "\n\nb"), BlockGroup(5, 30, "c", 0)})})});
  ASSERT_EQ(Open(file), Result::kOk);
  const std::vector<std::pair<WebmDemuxer::Codec, uint32_t>> expected = {
      {WebmDemuxer::Codec::MatroskaWebVtt, 0},
      {WebmDemuxer::Codec::WebmWebVtt, 1},
      {WebmDemuxer::Codec::Unknown, 2},
      {WebmDemuxer::Codec::PlainText, 3}};
  for (uint32_t track = 1; track <= 4; ++track) {
    EXPECT_EQ(m_demuxer->GetTrackCodec(track), expected[track - 1].first) << track;
    EXPECT_EQ(m_demuxer->IsSubtitleTrack(track), track != 3) << track;
    EXPECT_EQ(m_demuxer->GetTrackKind(track), WebmDemuxer::TrackKind::Other) << track;
    EXPECT_EQ(m_demuxer->GetTrackMetadata(track)->type, TrackType::Subtitle) << track;
    EXPECT_EQ(m_demuxer->GetTrackMetadata(track)->index, expected[track - 1].second) << track;
  }
  EXPECT_FALSE(m_demuxer->IsSubtitleTrack(0));
  std::vector<std::pair<int64_t, std::string>> blocks;  // duration, addition
  for (;;) {
    WebmPacket* raw = nullptr;
    if (m_demuxer->ReadPacket(&raw) != Result::kPacket) break;
    PacketPtr packet(raw);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    packet->GetAlphaData(&data, &size);
    blocks.emplace_back(
        packet->Duration(),
        data != nullptr ? std::string(reinterpret_cast<const char*>(data), size) : std::string());
  }
  EXPECT_EQ(blocks, (std::vector<std::pair<int64_t, std::string>>{
                        {-1, ""}, {500000000, "line:0\nid\n"}, {-1, ""}, {0, ""}}));
}

// Reading subtitles alone hands out only their blocks, up to the first
// cluster that begins after the time given; a seek reads everything again.
TEST_F(WebmDemuxerTest, SubtitlesOnlyReadsTheirBlocksUpToTheTime) {
  using namespace test;
  const Bytes file =
      Cat({EbmlHeader(),
           Segment({Info(1000000), Tracks({VideoTrack(1), CodecTrack(2, 0x11, "S_TEXT/UTF8")}),
                    Cluster(0, {SimpleBlock(1, 0, {1}), BlockGroup(2, 10, "a", 100)}),
                    Cluster(1000, {SimpleBlock(1, 0, {2}), BlockGroup(2, 500, "b", 100)}),
                    Cluster(2000, {SimpleBlock(1, 0, {3}), BlockGroup(2, 10, "c", 100)})})});
  ASSERT_EQ(Open(file), Result::kOk);
  m_demuxer->SetSubtitlesOnly(true, 1000000000);
  Result result = Result::kPacket;
  std::vector<Read> reads = ReadAll(&result);
  EXPECT_EQ(result, Result::kEndOfStream);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].timestamp, 10000000);
  EXPECT_EQ(reads[1].timestamp, 1500000000);  // in the cluster that begins at the time
  EXPECT_EQ(reads[1].track, 1);
  ASSERT_EQ(m_demuxer->SeekTrack(0, 0), Result::kOk);
  EXPECT_EQ(ReadAll(&result).size(), 6u);
  EXPECT_EQ(result, Result::kEndOfStream);
}

// One damaged file and how far the demuxer should get with it. When `open` is not kOk, `packets`
// and `last` are not looked at.
struct BadInput {
  // Becomes part of the test's name, so it has to be unique and may hold only letters, digits and
  // underscores.
  const char* name;
  Bytes bytes;
  Result open;  // Open's result
  size_t packets;
  Result last;  // the final ReadPacket result
};

class DemuxerBadInputTest : public DemuxerTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(DemuxerBadInputTest, EndsInAnErrorOrACleanEnd) {
  const BadInput& c = GetParam();
  ASSERT_EQ(Open(c.bytes), c.open);
  // Nothing is read after a failed Open; TearDown still has to be able to delete the demuxer in
  // that state.
  if (c.open != Result::kOk) return;
  Result result = Result::kPacket;
  EXPECT_EQ(ReadAll(&result).size(), c.packets);
  EXPECT_EQ(result, c.last);
}

using namespace test;

const Bytes kHeaders = Cat({EbmlHeader(), Info(1000000, 100)});

// Wraps the given elements in a segment behind a valid header, so that a case only spells out what
// is wrong with it.
Bytes File(std::initializer_list<Bytes> segment) { return Cat({EbmlHeader(), Segment(segment)}); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DemuxerBadInputTest,
    ::testing::Values(
        BadInput{"Empty", {}, Result::kError, 0, Result::kEndOfStream},
        BadInput{"NotEbml", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'e', 'b', 'm'}, Result::kError,
                 0, Result::kEndOfStream},
        BadInput{"MatroskaDocType",
                 Cat({EbmlHeader("matroska"), Segment({Info(1000000), Tracks({VideoTrack(1)})})}),
                 Result::kError, 0, Result::kEndOfStream},
        BadInput{"NoTracks", File({Info(1000000), Cluster(0, {SimpleBlock(1, 0, {1})})}),
                 Result::kError, 0, Result::kEndOfStream},
        BadInput{"GarbageAfterTheHeader",
                 Cat({EbmlHeader(), Bytes{0xFF, 0x00, 0x13, 0x37, 0x42, 0x42, 0x00, 0x81}}),
                 Result::kError, 0, Result::kEndOfStream},
        BadInput{"ZeroTimecodeScale", File({Info(0), Tracks({VideoTrack(1)})}), Result::kError, 0,
                 Result::kEndOfStream},
        BadInput{"AbsurdTrackSizes",
                 File({Info(1000000),
                       ElementClaiming(0x1654AE6B, 1ull << 40,
                                       ElementClaiming(0xAE, 1ull << 39, Uint(0xD7, 1)))}),
                 Result::kError, 0, Result::kEndOfStream},
        BadInput{
            "HugeTimecodeScaleOverflows",
            File({Info(1ull << 62), Tracks({VideoTrack(1)}), Cluster(0, {SimpleBlock(1, 0, {1})}),
                  Cluster(100, {SimpleBlock(1, 0, {2})})}),
            Result::kOk, 1, Result::kError},
        BadInput{"BlockOfAnUnknownTrack",
                 File({Info(1000000), Tracks({VideoTrack(1)}),
                       Cluster(0, {SimpleBlock(5, 0, {1}), SimpleBlock(1, 10, {2})})}),
                 Result::kOk, 1, Result::kEndOfStream},
        BadInput{"LacingSizesPastTheBlock",
                 File({Info(1000000), Tracks({VideoTrack(1)}),
                       Cluster(0, {Element(0xA3, Bytes{0x81, 0, 0, 0x82, 0x01, 0xC8, 1, 2, 3}),
                                   SimpleBlock(1, 10, {2})})}),
                 Result::kOk, 0, Result::kError},
        BadInput{"BlockClaimingAHugeSize",
                 File({Info(1000000), Tracks({VideoTrack(1)}), Cluster(0, {SimpleBlock(1, 0, {1})}),
                       UnknownSizeCluster(10, {ElementClaiming(0xA3, 1ull << 40,
                                                               Bytes{0x81, 0, 0, 0x80, 7})})}),
                 Result::kOk, 1, Result::kError}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace

// Drives a VideoController over the real parser, decoders and sinks on the
// manual engine clock, one simulated engine frame at a time, and checks audio
// and video sync after every Update.
//
// Each Step waits (bounded) until the worker threads have caught up, advances
// the clock by one engine frame and waits again: the reader is blocked
// (queues full, stream finished or download starved), the decoders' queues are
// full or finished (or drained of what was downloaded) and the wave-output
// sink keeps its device supplied. Only then does the controller decide, so
// every decision is the same on every run whatever the threads' timing.
//
// Ownership: the harness owns the controller and deletes it (joining every
// thread) before the stream and the sink, which it also owns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AudioSinkTestSupport.h"
#include "EbmlBuilder.h"
#include "TestSupport.h"
#include "TestWebmReader.h"
#include "audio/Audio2Sink.h"
#include "audio/HostAudioChannels.h"
#include "audio/WaveOutAudioSink.h"
#include "audio/WaveOutDevice.h"
#include "playback/FramePacer.h"
#include "playback/VideoController.h"
#include "streams/DownloadStream.h"
#include "streams/FileStream.h"

namespace test {

enum class SinkKind { None, WaveOut, Audio2 };

constexpr uint64_t kEngineFrameNs = 16666667;  // 60 frames per second
constexpr int32_t kAudio2Channel = 3;
// Stereo floats a host channel plays in one engine frame.
constexpr size_t kHostFloatsPerFrame = 2 * 48000 / 60;

// The wave-output sink's clock arithmetic: whole microseconds, then ns.
inline int64_t DeviceSamplesToNs(uint64_t samples, uint64_t rate) {
  return static_cast<int64_t>(((samples * 1000000) / rate) * 1000);
}

class PlaybackHarness {
 public:
  PlaybackHarness() {
    vesk_host::SetManualClock(true);
    vesk_host::ResetWaveOut();
    vesk_host::ResetAudioChannel(kAudio2Channel);
  }
  ~PlaybackHarness() { Close(); }

  // Joins every thread of the controller, then lets go of sink and stream.
  void Close() {
    if (m_download) m_download->Finish();  // a starved reader returns
    delete m_controller;
    m_controller = nullptr;
    m_waveOut.reset();
    m_audio2.reset();
    m_file.reset();
    m_download.reset();
  }

  // Plays the fixture `name`; the expected picture times come from the file.
  void OpenFile(const std::string& name, SinkKind sink, bool looped = false) {
    m_file = std::make_unique<FileStream>(MediaPath(name));
    ASSERT_TRUE(m_file->IsOpen()) << name;
    WebmContents contents = ReadWebm(name);
    ASSERT_TRUE(contents.ok) << name;
    for (const auto& packet : contents.videoPackets) m_pictureTimes.push_back(packet.timestamp);
    Make(m_file.get(), sink, looped);
  }

  // Plays a stream that arrives through DownloadStream as the test feeds it.
  void OpenDownload(std::vector<int64_t> pictureTimes, SinkKind sink) {
    m_download = std::make_unique<DownloadStream>();
    m_pictureTimes = std::move(pictureTimes);
    Make(m_download.get(), sink, false);
  }

  // One engine frame: clock, host audio frame, settle, Update, checks.
  void Step(uint64_t frameNs = kEngineFrameNs) {
    // The workers catch up before the frame's time passes and after it.
    ASSERT_TRUE(Eventually([&] { return Settled(); }))
        << "workers never settled in state " << C().GetState();
    if (C().GetState() == PLAYING) m_playingNs += frameNs;
    vesk_host::AdvanceClock(frameNs);
    if (m_audio2) SupplyHostChannel();
    ASSERT_TRUE(Eventually([&] { return Settled(); }))
        << "workers never settled in state " << C().GetState();
    State before = C().GetState();
    m_pacer.OnEngineFrame(ZemGetTimestamp());
    C().Update();
    State after = C().GetState();
    // A stream buffered by the time its metadata is seen passes through
    // INITIAL_BUFFERING within the one call.
    if (before == PARSING_METADATA && after > INITIAL_BUFFERING &&
        C().GetParser()->GetError() == ParserError::kNone) {
      m_states.push_back(INITIAL_BUFFERING);
    }
    if (after != before) m_states.push_back(after);
    if (after == PLAYING && before != PLAYING) OnPlayingBegins(before);
    CheckPicture();
    CheckAudioClock();
  }

  // Steps until `state` or `limit` frames; returns whether it was reached.
  bool StepUntil(State state, int limit = 2000) {
    for (int i = 0; i < limit && C().GetState() != state; ++i) {
      Step();
      if (::testing::Test::HasFatalFailure()) return false;
    }
    return C().GetState() == state;
  }

  void Seek(int64_t target) {
    State before = C().GetState();
    C().Seek(target);
    if (C().GetState() != before) m_states.push_back(C().GetState());
    m_lowestPicture = target;
    m_seeking = true;
    if (m_waveOut) m_playedAtSeek = PlayedSamples();  // the device is paused from here on
  }

  VideoController& C() { return *m_controller; }
  DownloadStream& Download() { return *m_download; }
  WaveOutAudioSink* WaveOut() { return m_waveOut.get(); }
  const std::vector<State>& States() const { return m_states; }
  const std::vector<int64_t>& PictureTimes() const { return m_pictureTimes; }
  // Engine time spent in PLAYING (the clock's running time).
  uint64_t PlayingNs() const { return m_playingNs; }
  // The front picture's timestamp, or -1 when the queue is empty.
  int64_t FrontPicture() {
    int64_t front = -1;
    if (auto* video = C().GetVideoDecoder()) {
      video->GetFrameQueue()->WithFront([&](VideoFrame* f) {
        if (f != nullptr) front = f->timestamp;
      });
    }
    return front;
  }
  // Calls `visit` with the front picture (null when the queue is empty)
  // under the queue's lock, so the picture stays queued meanwhile.
  template <class Visit>
  void WithFrontPicture(Visit visit) {
    auto* video = C().GetVideoDecoder();
    if (video == nullptr) return visit(static_cast<VideoFrame*>(nullptr));
    video->GetFrameQueue()->WithFront(visit);
  }
  // How many Updates found a picture to check against the expected times.
  int CheckedPictures() const { return m_checkedPictures; }
  // Adds later passes of a looped stream to the expected picture times.
  void ExpectPasses(int passes, int64_t duration) {
    std::vector<int64_t> first = m_pictureTimes;
    for (int pass = 1; pass < passes; ++pass) {
      for (int64_t t : first) m_pictureTimes.push_back(t + pass * duration);
    }
  }
  uint64_t PlayedSamples() const {
    auto format = vesk_host::WaveOutFormat();
    uint32_t channels = m_channels != 0 ? m_channels : (format ? format->channels : 1);
    return vesk_host::WaveOutPlayedByteCount() / (2 * channels);
  }

 private:
  void Make(IZemStream* stream, SinkKind kind, bool looped) {
    IAudioSink* sink = nullptr;
    if (kind == SinkKind::WaveOut) {
      m_waveOut = std::make_unique<FakeRoot<WaveOutAudioSink, IgnoreReferences>>();
      sink = m_waveOut.get();
    } else if (kind == SinkKind::Audio2) {
      m_audio2 = std::make_unique<FakeRoot<Audio2Sink, IgnoreReferences>>();
      m_audio2->Initialize(&vesk_host::Audio2QueueSamples, &vesk_host::Audio2StreamPosition,
                           kAudio2Channel);
      sink = m_audio2.get();
    }
    m_controller = ZemNewTracked<VideoController>("VideoPlayer.m_video", __FILE__, __LINE__, sink,
                                                  stream, 0, looped);
    ASSERT_NE(m_controller, nullptr);
    m_states.push_back(C().GetState());
  }

  void OnPlayingBegins(State from) {
    if (from == INITIAL_BUFFERING && m_seeking) {
      // The sink restarts at the first audio after the target.
      m_audioBase = C().GetMediaTime();
      m_playedBase = m_playedAtSeek;
      m_seeking = false;
    }
    if (C().GetAudioDecoder() != nullptr) {
      const AudioMetadata* metadata = C().GetParser()->GetAudioMetadata();
      m_channels = metadata->channels;
      m_rate = static_cast<uint32_t>(metadata->sampleRate);
    }
  }

  // Engine frames hand the host channel the sink's staged audio; in the
  // test the frame's hand-over waits until the channel holds more than the
  // next frame plays (or the audio has ended), so it never runs dry.
  void SupplyHostChannel() {
    bool started = std::find(m_states.begin(), m_states.end(), PLAYING) != m_states.end();
    bool supplied = Eventually([&] {
      vesk_host::Tick();
      if (!started || C().GetAudioSink() == nullptr || m_audio2->IsEndOfStream()) return true;
      return vesk_host::AudioChannelQueued(kAudio2Channel) >= 4 * kHostFloatsPerFrame;
    });
    ASSERT_TRUE(supplied) << "the host channel was not supplied";
  }

  bool Settled() {
    IVideoContainerParser* parser = C().GetParser();
    State state = C().GetState();
    if (state == PARSING_METADATA) {
      return parser->IsMetadataReady() || parser->GetError() != ParserError::kNone;
    }
    if (state == DONE) return true;
    bool starved = m_download && m_download->IsStarved();
    if (!starved && !ReaderBlocked(parser)) return false;
    if (auto* video = C().GetVideoDecoder()) {
      if (!PicturesSettled(parser, video->GetFrameQueue(), starved)) return false;
    }
    if (auto* audio = C().GetAudioDecoder()) {
      auto* pcm = audio->GetFrameQueue();
      if (!pcm->IsFullOrFinished() &&
          !(starved && C().GetParser()->GetAudioPacketQueue()->Size() == 0)) {
        return false;
      }
      // Once started, the wave-output sink keeps every block of the device busy.
      if (m_waveOut && C().GetAudioSink() != nullptr && !m_states.empty() &&
          std::find(m_states.begin(), m_states.end(), PLAYING) != m_states.end()) {
        size_t queued = vesk_host::WaveOutQueuedBlocks();
        if (pcm->Size() != 0 && queued < WaveOutAudioSink::kBlockCount) return false;
        // Everything played: the sink notices the end.
        if (pcm->IsFinished() && pcm->Size() == 0 && queued == 0 &&
            !m_waveOut->IsPlaybackFinished()) {
          return false;
        }
      }
    }
    return true;
  }

  static bool ReaderBlocked(IVideoContainerParser* parser) {
    // Beside audio the video packet queue has no limit: the audio queue stops the reader.
    if (auto* audio = parser->GetAudioPacketQueue()) return audio->IsFullOrFinished();
    auto* video = parser->GetVideoPacketQueue();
    return video == nullptr || video->IsFullOrFinished();
  }

  // The picture queue is full or finished; or, with the download starved,
  // every video packet read so far has come out as a picture (during a
  // seek's buffering: no video packet is waiting, as the reader may wait for
  // bytes before it answers the seek and the queue may hold a stale picture).
  bool PicturesSettled(IVideoContainerParser* parser,
                       FrameQueue<VideoFrame, PictureLimit>* pictures, bool starved) {
    if (pictures->IsFullOrFinished()) return true;
    if (!starved) return false;
    if (parser->GetVideoPacketQueue()->Size() != 0) return false;
    if (m_seeking) return true;
    int64_t downloaded = parser->GetDownloadedMediaTime();
    int64_t lastRead = -1;
    for (int64_t t : m_pictureTimes) {
      if (t <= downloaded) lastRead = t;
    }
    VideoFrame* back = pictures->Back();
    return back != nullptr && back->timestamp == lastRead;
  }

  // The front picture is the latest one whose time has come by the middle
  // of the engine frame (half the frame interval after the media time, once
  // the controller knows the interval), or the first one (at or after the
  // last seek target) while none has.
  void CheckPicture() {
    State state = C().GetState();
    if (state != PLAYING && state != BUFFERING && state != FINISHING_BUFFERING) return;
    int64_t front = FrontPicture();
    if (front < 0) return;
    int64_t now = C().GetMediaTime() + m_pacer.GetLookahead();
    int64_t expected = -1;
    for (int64_t t : m_pictureTimes) {
      if (t < m_lowestPicture) continue;
      if (expected < 0 || t <= now) expected = t;
      if (t > now) break;
    }
    ++m_checkedPictures;
    EXPECT_EQ(front, expected) << "media time " << C().GetMediaTime();
  }

  // With the wave-output sink the media time is the audio the device has
  // played; while more audio is on its way the device never runs dry, so it
  // also keeps pace with the engine clock.
  void CheckAudioClock() {
    if (!m_waveOut || C().GetAudioSink() == nullptr || m_rate == 0) return;
    State state = C().GetState();
    if (state != PLAYING && state != BUFFERING && state != FINISHING_BUFFERING) return;
    int64_t now = C().GetMediaTime();
    uint64_t played = PlayedSamples() - m_playedBase;
    EXPECT_EQ(now, m_audioBase + DeviceSamplesToNs(played, m_rate));
    auto* pcm = C().GetAudioDecoder()->GetFrameQueue();
    if (!m_seeking && m_playedBase == 0 && !pcm->IsFinished()) {
      int64_t drift = now - static_cast<int64_t>(m_playingNs);
      EXPECT_LE(std::abs(drift), 25000)
          << "the device ran dry or ran ahead: " << now << " after " << m_playingNs;
    }
  }

  std::unique_ptr<FileStream> m_file;
  std::unique_ptr<DownloadStream> m_download;
  std::unique_ptr<FakeRoot<WaveOutAudioSink, IgnoreReferences>> m_waveOut;
  std::unique_ptr<FakeRoot<Audio2Sink, IgnoreReferences>> m_audio2;
  VideoController* m_controller = nullptr;
  std::vector<int64_t> m_pictureTimes;
  std::vector<State> m_states;
  uint64_t m_playingNs = 0;
  int64_t m_lowestPicture = 0;
  bool m_seeking = false;
  uint64_t m_playedAtSeek = 0;
  uint64_t m_playedBase = 0;
  int64_t m_audioBase = 0;
  uint32_t m_channels = 0;
  uint32_t m_rate = 0;
  int m_checkedPictures = 0;
  FramePacer m_pacer;  // the controller's frame interval, estimated alike
};

// Element walking over a fixture's bytes (known sizes only, as in files).
struct EbmlElement {
  uint32_t id = 0;
  size_t begin = 0;  // of the id
  size_t body = 0;   // of the body
  size_t end = 0;    // past the body
};

inline bool ReadEbmlElement(const Bytes& bytes, size_t at, EbmlElement* element) {
  auto vint = [&](size_t& pos, bool keepMarker, uint64_t* value) {
    if (pos >= bytes.size() || bytes[pos] == 0) return false;
    int length = 1;
    while (!(bytes[pos] & (0x80 >> (length - 1)))) ++length;
    if (pos + length > bytes.size()) return false;
    uint64_t v = keepMarker ? bytes[pos] : (bytes[pos] & (0xFF >> length));
    for (int k = 1; k < length; ++k) v = (v << 8) | bytes[pos + k];
    pos += length;
    *value = v;
    return true;
  };
  size_t pos = at;
  uint64_t id = 0, size = 0;
  if (!vint(pos, true, &id) || !vint(pos, false, &size)) return false;
  if (pos + size > bytes.size()) return false;
  *element = {static_cast<uint32_t>(id), at, pos, static_cast<size_t>(pos + size)};
  return true;
}

// Where each cluster of a stream begins and its time in ms (timecode scale
// 1 ms), where the last cluster's last block begins, and where the clusters
// end (the Cues, if any, follow them).
struct ClusterLayout {
  std::vector<std::pair<size_t, int64_t>> clusters;
  size_t lastBlock = 0;
  size_t end = 0;
};

inline ClusterLayout ReadClusterLayout(const Bytes& file) {
  ClusterLayout layout;
  EbmlElement header, segment, child, part;
  if (!ReadEbmlElement(file, 0, &header) || !ReadEbmlElement(file, header.end, &segment)) {
    return layout;
  }
  for (size_t at = segment.body; at < segment.end && ReadEbmlElement(file, at, &child);
       at = child.end) {
    if (child.id != 0x1F43B675) continue;
    int64_t timecode = -1;
    for (size_t c = child.body; c < child.end && ReadEbmlElement(file, c, &part); c = part.end) {
      if (part.id == 0xA3 || part.id == 0xA0)
        layout.lastBlock = part.begin;  // SimpleBlock, BlockGroup
      if (part.id != 0xE7 || timecode >= 0) continue;
      timecode = 0;
      for (size_t k = part.body; k < part.end; ++k) timecode = (timecode << 8) | file[k];
    }
    layout.clusters.emplace_back(child.begin, timecode);
    layout.end = child.end;
  }
  return layout;
}

// The SeekHead of a segment whose Cues begin `cuesOffset` bytes into its body
// (always of one size).
inline Bytes SeekHeadToCues(uint64_t cuesOffset) {
  return Element(0x114D9B74,
                 Element(0x4DBB, Cat({Element(0x53AB, Id(0x1C53BB6B)), Uint(0x53AC, cuesOffset)})));
}

// The fixture `name` played `passes` times in a row as one stream: its Tracks,
// a new Info with the whole duration, and its clusters once per pass with
// their timecodes moved on by a pass (each pass starts on a key frame), no
// Cues. `pictureTimes` receives every picture's time, `passStarts` the byte
// offset at which each pass begins. With `cuesAtTheEnd`, as ffmpeg lays a
// file out: a SeekHead first, and after the clusters Cues with a point at
// the start of each pass on video track `cueTrack`.
inline Bytes RepeatedWebm(const std::string& name, int passes, std::vector<int64_t>* pictureTimes,
                          std::vector<size_t>* passStarts, bool cuesAtTheEnd = false,
                          uint64_t cueTrack = 1) {
  const int64_t kMsNs = 1000000;
  WebmContents contents = ReadWebm(name);
  std::ifstream in(MediaPath(name), std::ios::binary);
  Bytes original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EbmlElement header, segment;
  if (!contents.ok || !ReadEbmlElement(original, 0, &header) ||
      !ReadEbmlElement(original, header.end, &segment)) {
    return {};
  }
  int64_t lastMs = 0;
  for (const auto& p : contents.videoPackets) lastMs = std::max(lastMs, p.timestamp / kMsNs);
  for (const auto& p : contents.audioPackets) lastMs = std::max(lastMs, p.timestamp / kMsNs);
  const int64_t passMs = lastMs + 30;

  Bytes tracks;
  std::vector<std::pair<uint64_t, Bytes>> clusters;  // timecode, children after it
  for (size_t at = segment.body; at < segment.end;) {
    EbmlElement child;
    if (!ReadEbmlElement(original, at, &child)) return {};
    if (child.id == 0x1654AE6B)
      tracks.assign(original.begin() + child.begin, original.begin() + child.end);
    if (child.id == 0x1F43B675) {
      uint64_t timecode = 0;
      Bytes rest;
      for (size_t c = child.body; c < child.end;) {
        EbmlElement part;
        if (!ReadEbmlElement(original, c, &part)) return {};
        if (part.id == 0xE7) {
          for (size_t k = part.body; k < part.end; ++k) timecode = (timecode << 8) | original[k];
        } else {
          rest.insert(rest.end(), original.begin() + part.begin, original.begin() + part.end);
        }
        c = part.end;
      }
      clusters.emplace_back(timecode, rest);
    }
    at = child.end;
  }
  Bytes info = Info(1000000, static_cast<double>(passes * passMs));
  Bytes body = Cat({cuesAtTheEnd ? SeekHeadToCues(0) : Bytes(), info, tracks});
  size_t segmentBody = header.end - header.begin + 4 + 8;  // EBML header, Segment id and size
  Bytes cuePoints;
  for (int pass = 0; pass < passes; ++pass) {
    passStarts->push_back(segmentBody + body.size());
    cuePoints =
        Cat({cuePoints,
             Element(0xBB,
                     Cat({Uint(0xB3, static_cast<uint64_t>(pass * passMs)),
                          Element(0xB7, Cat({Uint(0xF7, cueTrack), Uint(0xF1, body.size())}))}))});
    for (const auto& [timecode, rest] : clusters) {
      body =
          Cat({body,
               Element(0x1F43B675,
                       Cat({Uint(0xE7, timecode + static_cast<uint64_t>(pass * passMs)), rest}))});
    }
    for (const auto& p : contents.videoPackets)
      pictureTimes->push_back(p.timestamp + pass * passMs * kMsNs);
  }
  if (cuesAtTheEnd) {
    Bytes seekHead = SeekHeadToCues(body.size());
    std::copy(seekHead.begin(), seekHead.end(), body.begin());
    body = Cat({body, Element(0x1C53BB6B, cuePoints)});
  }
  Bytes file(original.begin() + header.begin, original.begin() + header.end);
  return Cat({file, Element(0x18538067, body)});
}

}  // namespace test

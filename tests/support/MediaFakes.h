// Fakes of the controller's neighbours: parser, decoders, sink, the factory
// that makes them, and a counted engine object that logs its unlocks. Parser
// and decoders are made by tracked construction like the real ones, so the
// leak checks cover them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeRoot.h"
#include "TestSupport.h"
#include "ZEMMemory.h"
#include "audio/IAudioSink.h"
#include "playback/IMediaFactory.h"

namespace test {

// Calls in the order they happened, from any thread.
class CallLog {
 public:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// Holds a thread back until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_open; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

class FakeParser : public IVideoContainerParser, public ZemTrackedObject {
 public:
  FakeParser(CallLog* log, Gate* destroyGate) : m_log(log), m_destroyGate(destroyGate) {}
  ~FakeParser() override {
    if (m_destroyGate != nullptr) m_destroyGate->Wait();
    m_log->Add("parser destroyed");
  }

  // What the parser offers once the metadata is ready.
  void OfferVideo(uint32_t maxPackets = 2) {
    videoPackets = std::make_unique<VideoPacketQueue>(CountLimit{maxPackets});
  }
  void OfferAudio() { audioPackets = std::make_unique<AudioPacketQueue>(SpanLimit{30000000000}); }

  bool IsMetadataReady() override { return metadataReady; }
  const VideoMetadata* GetVideoMetadata() override { return &video; }
  const AudioMetadata* GetAudioMetadata() override { return &audio; }
  void CloseQueues() override {
    m_log->Add("parser CloseQueues");
    if (audioPackets) audioPackets->SetFinished();
    if (videoPackets) videoPackets->SetFinished();
  }
  int64_t GetDuration() override { return duration; }
  int64_t GetDownloadedMediaTime() override { return 0; }
  void Seek(int64_t target) override {
    if (onSeek) onSeek();
    seeks.push_back(target);
  }
  uint32_t GetSeekCount() override { return static_cast<uint32_t>(seeks.size()); }
  AudioPacketQueue* GetAudioPacketQueue() override { return audioPackets.get(); }
  VideoPacketQueue* GetVideoPacketQueue() override { return videoPackets.get(); }
  ParserError GetError() override { return error; }
  uint32_t GetTrackCount() override { return static_cast<uint32_t>(tracks.size()); }
  const TrackMetadata* GetTrackMetadata(uint32_t index) override {
    return index < tracks.size() ? tracks[index] : nullptr;
  }
  int64_t GetStreamCallStartNs() override { return streamCallStartNs.load(); }

  std::atomic<int64_t> streamCallStartNs{0};  // a stream call in progress since then
  bool metadataReady = false;
  std::vector<const TrackMetadata*> tracks;  // borrowed; null entries are records not made
  ParserError error = ParserError::kNone;
  int64_t duration = 0;
  VideoMetadata video;
  AudioMetadata audio;
  std::unique_ptr<VideoPacketQueue> videoPackets;
  std::unique_ptr<AudioPacketQueue> audioPackets;
  std::vector<int64_t> seeks;
  std::function<void()> onSeek;  // runs as Seek is entered

 private:
  CallLog* m_log;
  Gate* m_destroyGate;
};

// A decoder's output queue with frames of its own that it frees when they
// come back.
template <class Frame, class Geometry, uint32_t kLimit, class Limit = CountLimit>
class FakeOutput : public FrameOwner<Frame> {
 public:
  void ReturnFrame(Frame* frame) override {
    ++returned;
    ZEMFreeWithTracking(frame);
  }
  // Never blocks: the test keeps the queue below its limit.
  void Push(int64_t timestamp, Geometry geometry) {
    ASSERT_LT(queue.Size(), kLimit) << "the fake would block";
    Frame* frame = Frame::Allocate(geometry);
    ASSERT_NE(frame, nullptr);
    frame->timestamp = timestamp;
    queue.Push(frame);
  }

  FrameQueue<Frame, Limit> queue{Limit{kLimit}, this};
  std::atomic<int> returned{0};
};

class FakeVideoDecoder : public IVideoDecoder, public ZemTrackedObject {
 public:
  FakeVideoDecoder(CallLog* log, const VideoMetadata* metadata,
                   IVideoContainerParser::VideoPacketQueue* packets)
      : metadata(metadata), packets(packets), m_log(log) {}
  ~FakeVideoDecoder() override {
    m_log->Add(std::string("video decoder destroyed, queue ") +
               (output.queue.IsFinished() ? "finished" : "open"));
  }

  void Push(int64_t timestamp) { output.Push(timestamp, VideoFrame::Geometry{2, 2}); }
  int64_t FrontTimestamp() {
    VideoFrame* front = output.queue.Peek(0);
    return front != nullptr ? front->timestamp : -1;
  }

  FrameQueue<VideoFrame, PictureLimit>* GetFrameQueue() override { return &output.queue; }
  void SetSkipUntil(int64_t time) override { skipUntil.push_back(time); }
  VideoDecoderError GetError() override { return error; }
  bool CatchUpWithSeek(uint32_t seekNumber) override {
    if (passedSeek >= seekNumber) return true;
    output.queue.Flush();
    return false;
  }

  const VideoMetadata* metadata;
  IVideoContainerParser::VideoPacketQueue* packets;
  FakeOutput<VideoFrame, VideoFrame::Geometry, 5, PictureLimit> output;
  std::vector<int64_t> skipUntil;
  VideoDecoderError error = VideoDecoderError::kNone;
  uint32_t passedSeek = UINT32_MAX;  // the output has left every seek behind

 private:
  CallLog* m_log;
};

class FakeAudioDecoder : public IAudioDecoder, public ZemTrackedObject {
 public:
  FakeAudioDecoder(CallLog* log, const AudioMetadata* metadata,
                   IVideoContainerParser::AudioPacketQueue* packets)
      : metadata(metadata), packets(packets), m_log(log) {}
  ~FakeAudioDecoder() override {
    m_log->Add(std::string("audio decoder destroyed, queue ") +
               (output.queue.IsFinished() ? "finished" : "open"));
  }

  // Tops the PCM queue up to `count` blocks.
  void FillTo(uint32_t count) {
    while (output.queue.Size() < count) output.Push(0, PcmFrame::Geometry{2, 4});
  }
  // Takes blocks out until `count` are left, as a sink would.
  void DrainTo(uint32_t count) {
    while (output.queue.Size() > count) output.queue.Pop();
  }

  FrameQueue<PcmFrame, CountLimit>* GetFrameQueue() override { return &output.queue; }
  AudioDecoderError GetError() override { return error; }
  bool CatchUpWithSeek(uint32_t seekNumber) override {
    if (passedSeek >= seekNumber) return true;
    output.queue.Flush();
    return false;
  }

  const AudioMetadata* metadata;
  IVideoContainerParser::AudioPacketQueue* packets;
  FakeOutput<PcmFrame, PcmFrame::Geometry, 30> output;
  AudioDecoderError error = AudioDecoderError::kNone;
  uint32_t passedSeek = UINT32_MAX;  // the output has left every seek behind

 private:
  CallLog* m_log;
};

// Makes the fakes on demand and keeps plain pointers to them for the test;
// the controller owns what it gets.
class FakeFactory : public IMediaFactory {
 public:
  explicit FakeFactory(CallLog* log) : m_log(log) {}

  ZemTrackedPtr<IVideoContainerParser> CreateParser(IZemStream* s, int32_t f, int32_t track,
                                                    bool l) override {
    stream = s;
    flags = f;
    audioTrackIndex = track;
    loop = l;
    if (failParser) return nullptr;
    parser =
        ZemNewTracked<FakeParser>("test/FakeParser", __FILE__, __LINE__, m_log, parserDestroyGate);
    return ZemTrackedPtr<IVideoContainerParser>(parser);
  }
  ZemTrackedPtr<IVideoDecoder> CreateVideoDecoder(
      const VideoMetadata* metadata, IVideoContainerParser::VideoPacketQueue* packets) override {
    ++videoDecoderRequests;
    if (rejectVideo) return nullptr;
    video = ZemNewTracked<FakeVideoDecoder>("test/FakeVideoDecoder", __FILE__, __LINE__, m_log,
                                            metadata, packets);
    if (video != nullptr) video->error = videoSetUpError;
    return ZemTrackedPtr<IVideoDecoder>(video);
  }
  ZemTrackedPtr<IAudioDecoder> CreateAudioDecoder(
      const AudioMetadata* metadata, IVideoContainerParser::AudioPacketQueue* packets) override {
    ++audioDecoderRequests;
    if (rejectAudio) return nullptr;
    audio = ZemNewTracked<FakeAudioDecoder>("test/FakeAudioDecoder", __FILE__, __LINE__, m_log,
                                            metadata, packets);
    if (audio != nullptr) audio->error = audioSetUpError;
    return ZemTrackedPtr<IAudioDecoder>(audio);
  }

  // Settings.
  bool failParser = false;
  bool rejectVideo = false;
  bool rejectAudio = false;
  // The error a decoder reports from the start (set-up data it rejected).
  VideoDecoderError videoSetUpError = VideoDecoderError::kNone;
  AudioDecoderError audioSetUpError = AudioDecoderError::kNone;
  Gate* parserDestroyGate = nullptr;

  // What was asked and made.
  IZemStream* stream = nullptr;
  int32_t flags = -1;
  int32_t audioTrackIndex = -1;
  bool loop = false;
  int videoDecoderRequests = 0;
  int audioDecoderRequests = 0;
  FakeParser* parser = nullptr;
  FakeVideoDecoder* video = nullptr;
  FakeAudioDecoder* audio = nullptr;

 private:
  CallLog* m_log;
};

// A sink whose clock and end the test sets. Stop may come from another thread.
class FakeSink : public IAudioSink {
 public:
  explicit FakeSink(CallLog* log) : m_log(log) {}

  void Start(const AudioMetadata* metadata, FrameQueue<PcmFrame, CountLimit>* queue) override {
    ++starts;
    startedMetadata = metadata;
    startedQueue = queue;
  }
  void Stop() override {
    ++stops;
    m_log->Add("sink Stop");
  }
  void Pause() override { ++pauseDepth; }
  void Resume() override { --pauseDepth; }
  int64_t GetMediaTime() override {
    if (finishOnClockRead) playbackFinished = true;
    return mediaTime;
  }
  bool IsPlaybackFinished() override { return playbackFinished; }
  SinkClaim& GetClaim() override { return claim; }
  bool HasFailed() override { return failed; }
  bool IsFedAhead() override { return fedAhead; }

  SinkClaim claim;
  std::atomic<bool> fedAhead{true};
  std::atomic<bool> failed{false};
  std::atomic<int> pauseDepth{0};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  const AudioMetadata* startedMetadata = nullptr;
  FrameQueue<PcmFrame, CountLimit>* startedQueue = nullptr;
  int64_t mediaTime = 0;
  bool playbackFinished = false;
  // The next clock read finds the audio played out, as a device that marks
  // its last block done when it is asked for its position.
  bool finishOnClockRead = false;

 private:
  CallLog* m_log;
};

// An engine object that counts its references (FakeRoot) and notes who
// changed them: each Unlock in the call log, and calls off the main thread.
class CountedObject final : public FakeRoot<IRoot> {
 public:
  CountedObject(const char* name, CallLog* log) : m_name(name), m_log(log) {}

  void Lock() override {
    FakeRoot::Lock();
    NoteThread();
  }
  void Unlock() override {
    FakeRoot::Unlock();
    NoteThread();
    m_log->Add(std::string("Unlock ") + m_name);
  }

  std::atomic<int> offMainThreadCalls{0};

 private:
  void NoteThread() {
    if (std::this_thread::get_id() != m_mainThread) ++offMainThreadCalls;
  }

  const char* m_name;
  CallLog* m_log;
  std::thread::id m_mainThread = std::this_thread::get_id();
};

}  // namespace test

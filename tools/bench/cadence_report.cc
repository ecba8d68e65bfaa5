// Frame pacing quality, not speed: which picture each engine frame shows
// while a clip plays without audio on an engine loop, for 24, 25, 30, 50 and
// 60 fps at 60 and 144 Hz, with engine frames on time (frame k at k / hz s)
// and with up to 1 ms of jitter either way, not accumulating. Prints one
// Markdown table, two rows per case:
//   paced  the controller as it is (VideoController on stand-in parser and
//          decoder, on the manual engine clock);
//   today  the rule it replaced, replayed on the same media times: the front
//          picture gives way when the next picture's timestamp is at or
//          before the media time read at the engine frame.
// Timestamps are whole milliseconds, as WebM stores them: picture n is at
// phase + round(n * 1000 / fps) ms.
//
//   cadence_report [--seconds N] [--phase MS]     defaults: 10 s, 0 ms
//
// Columns: pictures written (a picture is written when the front after an
// engine frame's Update differs from the last one written, as the player
// does) of those in the clip; pictures skipped; engine frames that showed
// the picture of the frame before; frames per picture as a histogram (the
// last picture, which stays on screen after the end, is left out) and as the
// repeating pattern after the first second (the rotation that reads largest;
// with the share of windows that follow it when not all do).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "VeskHost.h"
#include "media/FramePool.h"
#include "playback/VideoController.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr uint32_t kQueuedPictures = 5;

class Parser : public IVideoContainerParser, public ZemTrackedObject {
 public:
  bool IsMetadataReady() override { return true; }
  const VideoMetadata* GetVideoMetadata() override { return &m_video; }
  const AudioMetadata* GetAudioMetadata() override { return nullptr; }
  void CloseQueues() override { m_videoPackets.SetFinished(); }
  int64_t GetDuration() override { return 0; }
  int64_t GetDownloadedMediaTime() override { return 0; }
  void Seek(int64_t) override {}
  AudioPacketQueue* GetAudioPacketQueue() override { return nullptr; }
  VideoPacketQueue* GetVideoPacketQueue() override { return &m_videoPackets; }
  ParserError GetError() override { return ParserError::kNone; }

  VideoMetadata m_video{VideoCodec::VP9, 16, 16, false};
  VideoPacketQueue m_videoPackets{CountLimit{0xFFFFFFFF}};
};

// Pictures of 16x16 from a pool, as the decoder's threads would queue them.
class VideoDecoder : public IVideoDecoder, public ZemTrackedObject, FrameOwner<VideoFrame> {
 public:
  FrameQueue<VideoFrame, PictureLimit>* GetFrameQueue() override { return &m_queue; }
  void SetSkipUntil(int64_t) override {}
  VideoDecoderError GetError() override { return VideoDecoderError::kNone; }
  void ReturnFrame(VideoFrame* frame) override { m_pool.Return(frame); }
  void Push(int64_t timestamp) {
    VideoFrame* frame = m_pool.Acquire(VideoFrame::Geometry{16, 16});
    if (frame == nullptr) std::abort();
    frame->timestamp = timestamp;
    m_queue.Push(frame);
  }

 private:
  ZemMutex m_mutex{"CadenceReport", "m_poolMutex", 0};
  FramePool<VideoFrame> m_pool{m_mutex};
  FrameQueue<VideoFrame, PictureLimit> m_queue{PictureLimit{kQueuedPictures}, this};
};

class Factory : public IMediaFactory {
 public:
  ZemTrackedPtr<IVideoContainerParser> CreateParser(IZemStream*, int32_t, int32_t, bool) override {
    parser = ZemNewTracked<Parser>("bench/Parser", __FILE__, __LINE__);
    return ZemTrackedPtr<IVideoContainerParser>(parser);
  }
  ZemTrackedPtr<IVideoDecoder> CreateVideoDecoder(
      const VideoMetadata*, IVideoContainerParser::VideoPacketQueue*) override {
    video = ZemNewTracked<VideoDecoder>("bench/VideoDecoder", __FILE__, __LINE__);
    return ZemTrackedPtr<IVideoDecoder>(video);
  }
  ZemTrackedPtr<IAudioDecoder> CreateAudioDecoder(
      const AudioMetadata*, IVideoContainerParser::AudioPacketQueue*) override {
    return ZemTrackedPtr<IAudioDecoder>();
  }
  Parser* parser = nullptr;
  VideoDecoder* video = nullptr;
};

struct Case {
  int fps;
  int hz;
  bool jitter;
  int64_t phaseMs;
  int seconds;
};

// The rule before frame pacing, on a finished queue holding the whole clip:
// while the front picture's timestamp is at or before the media time, it
// gives way when the next one's is too; the last picture goes in the step
// after the one in which it fell due.
class TodaysRule {
 public:
  explicit TodaysRule(const std::vector<int64_t>& times) : m_times(times) {}
  // The picture at the front after the engine frame at `mediaTime`; -1 once
  // the clip is through.
  int64_t Step(int64_t mediaTime) {
    const size_t count = m_times.size();
    while (m_front < count && m_times[m_front] <= mediaTime) {
      const bool last = m_front + 1 == count;
      if (last && !m_lastDue) {
        m_lastDue = true;
        break;
      }
      if (!last && m_times[m_front + 1] > mediaTime) break;
      ++m_front;
      m_lastDue = false;
    }
    return m_front < count ? static_cast<int64_t>(m_front) : -1;
  }
  bool IsThrough() const { return m_front >= m_times.size(); }

 private:
  const std::vector<int64_t>& m_times;
  size_t m_front = 0;
  bool m_lastDue = false;
};

// The picture on screen after each engine frame from the first in PLAYING
// (-1: none), under both rules.
struct Played {
  std::vector<int64_t> paced;
  std::vector<int64_t> today;
  int64_t superseded = 0;  // the controller's count
};

class Run {
 public:
  explicit Run(const Case& c) : m_case(c), m_today(m_times) {
    const int64_t pictures = static_cast<int64_t>(c.fps) * c.seconds;
    for (int64_t n = 0; n < pictures; ++n) {
      m_times.push_back((c.phaseMs + (n * 1000 + c.fps / 2) / c.fps) * kMs);
      m_index[m_times.back()] = n;
    }
  }
  bool Play(Played* played);

 private:
  // Frame k is read at k / hz s to the nanosecond (a frame of a truncated
  // 1/hz would drift early, by 4 ns in six frames at 60 Hz, enough to put
  // the media time a microsecond before 100 ms), plus its jitter.
  void NextEngineFrame() {
    ++m_frames;
    const int64_t jitter = m_case.jitter ? m_jitter(m_random) : 0;
    const int64_t reading = m_frames * 1000000000 / m_case.hz + jitter;
    vesk_host::AdvanceClock(static_cast<uint64_t>(reading - m_reading));
    m_reading = reading;
  }
  void TopUp() {
    auto* queue = m_factory.video->GetFrameQueue();
    while (m_pushed < m_times.size() && queue->Size() < kQueuedPictures) {
      m_factory.video->Push(m_times[m_pushed++]);
    }
    if (m_pushed == m_times.size() && !queue->IsFinished()) queue->SetFinished();
  }
  int64_t Front() {
    VideoFrame* front = m_factory.video->GetFrameQueue()->Peek(0);
    return front != nullptr ? m_index[front->timestamp] : -1;
  }
  bool Step(VideoController& controller, Played* played);

  Case m_case;
  std::vector<int64_t> m_times;
  std::map<int64_t, int64_t> m_index;  // timestamp -> picture
  TodaysRule m_today;
  Factory m_factory;
  size_t m_pushed = 0;
  std::mt19937 m_random{12345};
  std::uniform_int_distribution<int64_t> m_jitter{-kMs, kMs};
  int64_t m_frames = 0;
  int64_t m_reading = 0;  // the last frame's, from the start
};

// As the controller is driven in its unit tests: the metadata, a dozen engine
// frames of buffering (they warm up the frame interval), then the pictures.
bool Run::Play(Played* played) {
  const int64_t supersededBefore = vesk_host::Statistics()["VideoPlayer/picturesSuperseded"].sum;
  std::unique_ptr<VideoController> controller(ZemNewTracked<VideoController>(
      "VideoPlayer.m_video", __FILE__, __LINE__, nullptr, nullptr, 0, false, m_factory));
  controller->Update();
  for (int i = 0; i < 12; ++i) {
    NextEngineFrame();
    controller->Update();
  }
  if (m_factory.video == nullptr) return false;
  TopUp();
  m_factory.parser->m_videoPackets.SetFinished();
  const int64_t frames = static_cast<int64_t>(m_case.seconds + 2) * m_case.hz;
  bool ok = true;
  for (int64_t k = 0; ok && k < frames; ++k) {
    ok = Step(*controller, played);
    if (controller->GetState() == DONE && m_today.IsThrough()) break;
  }
  played->superseded =
      vesk_host::Statistics()["VideoPlayer/picturesSuperseded"].sum - supersededBefore;
  return ok && controller->GetState() == DONE && m_today.IsThrough();
}

bool Run::Step(VideoController& controller, Played* played) {
  NextEngineFrame();
  TopUp();
  controller.Update();
  if (controller.GetState() < PLAYING) return played->paced.empty();
  // The clock runs on after DONE without a sink: today's rule reads it too.
  played->today.push_back(m_today.Step(controller.GetMediaTime()));
  played->paced.push_back(Front());
  return true;
}

struct Summary {
  int64_t written = 0;
  int64_t skipped = 0;
  int64_t repeats = 0;
  std::map<int, int> histogram;  // frames on screen -> pictures
  std::string pattern;
};

// The run lengths of the shown pictures starting at or after frame `from`,
// the last picture left out.
std::vector<int> Runs(const std::vector<int64_t>& shown, size_t from) {
  std::vector<int> runs;
  std::vector<size_t> starts;
  for (size_t k = 0; k < shown.size() && shown[k] >= 0; ++k) {
    if (k == 0 || shown[k] != shown[k - 1]) {
      runs.push_back(0);
      starts.push_back(k);
    }
    ++runs.back();
  }
  if (!runs.empty()) runs.pop_back();
  auto first =
      std::lower_bound(starts.begin(), starts.begin() + static_cast<ptrdiff_t>(runs.size()), from);
  return std::vector<int>(runs.begin() + (first - starts.begin()), runs.end());
}

std::vector<int> LargestRotation(std::vector<int> window) {
  std::vector<int> best = window;
  for (size_t i = 1; i < window.size(); ++i) {
    std::rotate(window.begin(), window.begin() + 1, window.end());
    best = std::max(best, window);
  }
  return best;
}

std::string Join(const std::vector<int>& values) {
  std::string text;
  for (int v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

// The shortest window (up to 25 pictures) that, rotated, at least 90% of the
// windows of its length follow.
std::string Pattern(const std::vector<int>& runs) {
  for (size_t length = 1; length <= 25 && 3 * length <= runs.size(); ++length) {
    std::map<std::vector<int>, size_t> counts;
    const size_t windows = runs.size() - length + 1;
    for (size_t i = 0; i < windows; ++i) {
      ++counts[LargestRotation(
          std::vector<int>(runs.begin() + static_cast<ptrdiff_t>(i),
                           runs.begin() + static_cast<ptrdiff_t>(i + length)))];
    }
    auto best = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    const int percent = static_cast<int>(100 * best->second / windows);
    if (percent < 90) continue;
    const std::string text = Join(best->first);
    return percent < 100 ? text + " (" + std::to_string(percent) + "%)" : text;
  }
  return "irregular";
}

Summary Summarise(const std::vector<int64_t>& shown, int64_t pictures, int hz) {
  Summary s;
  std::vector<int64_t> distinct;
  for (size_t k = 0; k < shown.size(); ++k) {
    if (shown[k] < 0) continue;
    if (k > 0 && shown[k] == shown[k - 1]) {
      ++s.repeats;
    } else {
      ++s.written;
      distinct.push_back(shown[k]);
    }
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  s.skipped = pictures - static_cast<int64_t>(distinct.size());
  for (int frames : Runs(shown, 0)) ++s.histogram[frames];
  s.pattern = Pattern(Runs(shown, static_cast<size_t>(hz)));
  return s;
}

std::string Histogram(const std::map<int, int>& histogram) {
  std::string text;
  for (const auto& [frames, count] : histogram) {
    text += (text.empty() ? "" : " ") + std::to_string(frames) + ":" + std::to_string(count);
  }
  return text;
}

void PrintRow(const Case& c, const char* rule, const Summary& s, int64_t pictures) {
  std::printf("| %d fps | %d Hz | %s | %s | %lld / %lld | %lld | %lld | %s | %s |\n", c.fps, c.hz,
              c.jitter ? "±1 ms" : "none", rule, static_cast<long long>(s.written),
              static_cast<long long>(pictures), static_cast<long long>(s.skipped),
              static_cast<long long>(s.repeats), Histogram(s.histogram).c_str(), s.pattern.c_str());
}

// Prints the case's two rows; false if the controller did not play the clip
// through or its superseded count disagrees with the pictures skipped.
bool Report(const Case& c) {
  Played played;
  Run run(c);
  const bool through = run.Play(&played);
  const int64_t pictures = static_cast<int64_t>(c.fps) * c.seconds;
  const Summary paced = Summarise(played.paced, pictures, c.hz);
  PrintRow(c, "today", Summarise(played.today, pictures, c.hz), pictures);
  PrintRow(c, "paced", paced, pictures);
  if (!through) std::fprintf(stderr, "cadence_report: %d fps at %d Hz did not end\n", c.fps, c.hz);
  if (played.superseded != paced.skipped) {
    std::fprintf(stderr, "cadence_report: %d fps at %d Hz: %lld superseded, %lld skipped\n", c.fps,
                 c.hz, static_cast<long long>(played.superseded),
                 static_cast<long long>(paced.skipped));
    return false;
  }
  return through;
}

bool ParseArguments(int argc, char** argv, int* seconds, int64_t* phaseMs) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      *seconds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--phase") == 0) {
      *phaseMs = std::atoll(argv[i + 1]);
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && *seconds >= 2 && *phaseMs >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int64_t phaseMs = 0;
  if (!ParseArguments(argc, argv, &seconds, &phaseMs)) {
    std::fprintf(stderr, "usage: cadence_report [--seconds N (>= 2)] [--phase MS]\n");
    return 2;
  }
  vesk_host::SetManualClock(true);
  std::printf("Clips of %d s without audio, first timestamp %lld ms.\n\n", seconds,
              static_cast<long long>(phaseMs));
  std::printf(
      "| video | engine | jitter | rule | written / clip | skipped | repeat frames | "
      "frames per picture: pictures | pattern after 1 s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  bool ok = true;
  for (int hz : {60, 144}) {
    for (int fps : {24, 25, 30, 50, 60}) {
      for (bool jitter : {false, true}) ok = Report({fps, hz, jitter, phaseMs, seconds}) && ok;
    }
  }
  vesk_host::SetManualClock(false);
  return ok ? 0 : 1;
}

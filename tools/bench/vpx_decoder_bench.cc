// VpxDecoder throughput and steady-state allocation. The clip comes from the
// environment variable VP_BENCH_CLIP (a WebM file);
// tools/bench/decode_throughput.sh makes 1080p clips (VP8, VP9, VP9 with
// alpha) and runs this beside `vpxdec --noblit` on the same files. An AV1
// clip runs Dav1dDecoder instead (the factory's choice; the "libvpx_threads"
// counter is then dav1d's thread count, the same number), beside `dav1d`.
//
// BM_VpxDecoderThroughput: pictures per second for the whole clip, decoded
// and converted to BGRA as fast as the queues allow while this thread drains
// the output.
//
// BM_LibvpxDecodeOnly and BM_LibvpxDecodeAndCopy: the bounds in this
// process, on this thread, with VpxDecoder's libvpx thread count: every
// picture decoded and taken from libvpx and nothing else (what vpxdec
// --noblit does), and the same plus the copy of each picture into one reused
// YuvFrame before the next decode call. Without frame-buffer callbacks (VP8)
// libvpx's image lasts only until that call, so no decoder that keeps its
// pictures can pass the second bound. Both copy VP9 pictures too (no frame
// buffers are given), so for VP9 the second is not a bound of VpxDecoder.
//
// BM_SteadyStateAllocations: live tracked blocks per frame tag once the
// pipeline has been filled (every queue full, every thread holding its
// frame, this one holding one taken frame), then their minimum and maximum
// while the rest of the clip is decoded. Counters <tag>_warm, <tag>_min, <tag>_max for yuv
// ("VpxDecoder::YuvFrame"), framebuffer ("VpxDecoder::FrameBuffer", VP9
// pictures decoded in place), picturebuffer ("Dav1dDecoder::PictureBuffer",
// AV1 pictures decoded in place), video ("VideoFrame") and pcm ("PcmFrame"), and
// growth = the sum of max - warm (0: nothing allocated in the steady state).
// The audio is the clip's Vorbis track, or, when it has none, the fixture
// audio_only_64s.webm.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestWebmReader.h"
#include "VeskHost.h"
#include "decode/CreateVideoDecoder.h"
#include "decode/audio/IAudioDecoder.h"
#include "decode/video/IVideoDecoder.h"
#include "decode/video/VpxCodecs.h"
#include "decode/vpx/VpxPictureDecoder.h"

namespace {

// The clip named by VP_BENCH_CLIP; false (the benchmark skipped) when it is
// not set or has no readable video.
bool ReadClip(benchmark::State& state, test::WebmContents* media) {
  const char* clip = std::getenv("VP_BENCH_CLIP");
  if (clip == nullptr) {
    state.SkipWithError("set VP_BENCH_CLIP to a WebM file");
    return false;
  }
  *media = test::ReadWebmFile(clip);
  if (!media->ok || media->videoPackets.empty()) {
    state.SkipWithError("cannot read the clip's video");
    return false;
  }
  return true;
}

template <class Limit>
void FillFinished(FrameQueue<IEncodedFrame, Limit>& queue,
                  const std::vector<test::PacketData>& packets) {
  for (const test::PacketData& packet : packets) queue.Push(new test::Packet(packet));
  queue.SetFinished();
}

void BM_VpxDecoderThroughput(benchmark::State& state) {
  test::WebmContents media;
  if (!ReadClip(state, &media)) return;
  int64_t pictures = 0;
  for (auto _ : state) {
    FrameQueue<IEncodedFrame, CountLimit> packets(CountLimit{std::numeric_limits<uint32_t>::max()});
    FillFinished(packets, media.videoPackets);
    IVideoDecoder* decoder = CreateVideoDecoder(&media.video, &packets).release();
    while (OwnedFrame<VideoFrame> frame = decoder->GetFrameQueue()->Pop()) {
      benchmark::DoNotOptimize(frame->averageColor[0]);
      ++pictures;
    }
    delete decoder;
  }
  state.counters["pictures_per_second"] =
      benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
  state.counters["libvpx_threads"] = VpxCodecs::DecoderThreads();
}
BENCHMARK(BM_VpxDecoderThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Decodes every packet of `media` on this thread; with `copy`, each picture
// is copied out of libvpx's image before the next decode call.
int64_t DecodeOnThisThread(const test::WebmContents& media, bool copy) {
  VpxPictureDecoder pictures(media.video.codec);
  pictures.Open();
  YuvFrame* target = nullptr;
  int64_t taken = 0;
  auto acquire = [&](const YuvFrame::Geometry& geometry) {
    if (!copy) return static_cast<YuvFrame*>(nullptr);
    if (target == nullptr || !target->Matches(geometry)) {
      ZEMFreeWithTracking(target);
      target = YuvFrame::Allocate(geometry);
    }
    return target;
  };
  for (const test::PacketData& packet : media.videoPackets) {
    for (const std::vector<uint8_t>& chunk : packet.chunks) {
      const uint8_t* alpha = packet.hasAlpha ? packet.alpha.data() : nullptr;
      const uint32_t alphaSize = static_cast<uint32_t>(packet.alpha.size());
      if (!pictures.DecodeChunk(packet.hasAlpha, alpha, alphaSize, chunk.data(),
                                static_cast<uint32_t>(chunk.size()))) {
        continue;
      }
      // Without a frame to copy into, TakePictures still takes each picture
      // from libvpx and drops it.
      pictures.TakePictures(acquire, [](YuvFrame*) {});
      ++taken;
    }
  }
  pictures.Close();
  ZEMFreeWithTracking(target);
  return taken;
}

void DecodeBound(benchmark::State& state, bool copy) {
  test::WebmContents media;
  if (!ReadClip(state, &media)) return;
  int64_t pictures = 0;
  for (auto _ : state) pictures += DecodeOnThisThread(media, copy);
  state.counters["pictures_per_second"] =
      benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
  state.counters["libvpx_threads"] = VpxCodecs::DecoderThreads();
}
void BM_LibvpxDecodeOnly(benchmark::State& state) { DecodeBound(state, false); }
void BM_LibvpxDecodeAndCopy(benchmark::State& state) { DecodeBound(state, true); }
BENCHMARK(BM_LibvpxDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibvpxDecodeAndCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Live blocks of the watched tags: after warm-up, and the range seen later.
class LiveBlocks {
 public:
  struct Range {
    uint64_t warm = 0, min = 0, max = 0;
  };
  static constexpr const char* kTags[][2] = {{"VpxDecoder::YuvFrame", "yuv"},
                                             {"VpxDecoder::FrameBuffer", "framebuffer"},
                                             {"Dav1dDecoder::PictureBuffer", "picturebuffer"},
                                             {"VideoFrame", "video"},
                                             {"PcmFrame", "pcm"}};

  static uint64_t Now(const char* tag) {
    std::map<std::string, vesk_host::TrackedTotals> totals = vesk_host::TrackedByTag();
    auto it = totals.find(tag);
    return it == totals.end() ? 0 : it->second.blocks;
  }
  void Warm(const char* tag) {
    const uint64_t now = Now(tag);
    m_ranges[tag] = Range{now, now, now};
  }
  void Sample(const char* tag) {
    Range& range = m_ranges[tag];
    const uint64_t now = Now(tag);
    range.min = std::min(range.min, now);
    range.max = std::max(range.max, now);
  }
  void Report(benchmark::State& state) {
    uint64_t growth = 0;
    for (const auto& tag : kTags) {
      const Range& range = m_ranges[tag[0]];
      const std::string name = tag[1];
      state.counters[name + "_warm"] = static_cast<double>(range.warm);
      state.counters[name + "_min"] = static_cast<double>(range.min);
      state.counters[name + "_max"] = static_cast<double>(range.max);
      growth += range.max - range.warm;
    }
    state.counters["growth"] = static_cast<double>(growth);
  }

 private:
  std::map<std::string, Range> m_ranges;
};

// Waits (at most 10 s) until the decoder stalls with its output full and the
// live blocks of `tags` stop changing (for 100 ms): then every queue is full
// and every thread holds a frame, so the pools hold their working set.
template <class Queue, size_t N>
void AwaitStall(Queue& output, uint32_t limit, const char* const (&tags)[N]) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint64_t last = ~uint64_t{0};
  int stable = 0;
  while (std::chrono::steady_clock::now() < deadline && stable < 10) {
    uint64_t now = 0;
    for (const char* tag : tags) now = now * 1000 + LiveBlocks::Now(tag);
    stable = output.Size() >= limit && now == last ? stable + 1 : 0;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The warm-up: the pipeline filled to a stall, then filled again while this
// thread holds one frame (taken as it would be for display), so that the
// pools hold the whole working set. Returns the number of frames taken.
template <class Queue, size_t N, class IsContent>
int64_t WarmUp(Queue& output, uint32_t limit, const char* const (&tags)[N], LiveBlocks& live,
               IsContent isContent) {
  AwaitStall(output, limit, tags);
  int64_t taken = 0;
  auto held = output.Pop();
  while (held && !isContent(*held.Get())) {
    ++taken;
    held = output.Pop();
  }
  if (held) ++taken;
  AwaitStall(output, limit, tags);
  for (const char* tag : tags) live.Warm(tag);
  return taken;
}

// Warms `decoder` up, then drains it, sampling `tags` after every frame;
// destroys the decoder. Returns the number of frames taken.
template <class Decoder, size_t N, class IsContent>
int64_t DrainWatched(Decoder* decoder, uint32_t limit, const char* const (&tags)[N],
                     LiveBlocks& live, IsContent isContent) {
  if (decoder == nullptr) return 0;
  auto& output = *decoder->GetFrameQueue();
  int64_t taken = WarmUp(output, limit, tags, live, isContent);
  while (auto frame = output.Pop()) {
    ++taken;
    for (const char* tag : tags) live.Sample(tag);
  }
  delete decoder;
  return taken;
}

int64_t DrainVideo(const test::WebmContents& media, LiveBlocks& live) {
  FrameQueue<IEncodedFrame, CountLimit> packets(CountLimit{std::numeric_limits<uint32_t>::max()});
  FillFinished(packets, media.videoPackets);
  const char* const tags[] = {"VpxDecoder::YuvFrame", "VpxDecoder::FrameBuffer",
                              "Dav1dDecoder::PictureBuffer", "VideoFrame"};
  return DrainWatched(CreateVideoDecoder(&media.video, &packets).release(), 5, tags, live,
                      [](const VideoFrame&) { return true; });
}

int64_t DrainAudio(const test::WebmContents& media, LiveBlocks& live) {
  FrameQueue<IEncodedFrame, SpanLimit> packets(SpanLimit{std::numeric_limits<int64_t>::max()});
  FillFinished(packets, media.audioPackets);
  const char* const tags[] = {"PcmFrame"};
  // The start marker is not a block of samples.
  return DrainWatched(CreateAudioDecoder(&media.audio, &packets).release(), 30, tags, live,
                      [](const PcmFrame& frame) { return frame.channels != 0; });
}

void BM_SteadyStateAllocations(benchmark::State& state) {
  test::WebmContents media;
  if (!ReadClip(state, &media)) return;
  test::WebmContents audio = media.audioPackets.empty()
                                 ? test::ReadWebmFile(VP_TEST_MEDIA_DIR "/audio_only_64s.webm")
                                 : test::WebmContents();
  const test::WebmContents& audioSource = media.audioPackets.empty() ? audio : media;
  LiveBlocks live;
  int64_t pictures = 0, blocks = 0;
  for (auto _ : state) {
    pictures = DrainVideo(media, live);
    blocks = DrainAudio(audioSource, live);
  }
  live.Report(state);
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["pcm_blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_SteadyStateAllocations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

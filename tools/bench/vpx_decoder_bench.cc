// VpxDecoder throughput: pictures per second for a whole clip, decoded and
// converted to BGRA as fast as the queues allow while this thread drains the
// output. The clip comes from the environment variable VP_BENCH_CLIP (a WebM
// file); tools/bench/decode_throughput.sh makes 1080p clips and runs this
// beside `vpxdec --noblit` on the same files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <limits>

#include "IVideoDecoder.h"
#include "TestWebmReader.h"
#include "VpxPictureDecoder.h"

namespace {

void BM_VpxDecoderThroughput(benchmark::State& state) {
  const char* clip = std::getenv("VP_BENCH_CLIP");
  if (clip == nullptr) {
    state.SkipWithError("set VP_BENCH_CLIP to a WebM file");
    return;
  }
  test::WebmContents media = test::ReadWebmFile(clip);
  if (!media.ok || media.videoPackets.empty()) {
    state.SkipWithError("cannot read the clip's video");
    return;
  }
  int64_t pictures = 0;
  for (auto _ : state) {
    FrameQueue<IEncodedFrame, CountLimit> packets(CountLimit{std::numeric_limits<uint32_t>::max()});
    for (const test::PacketData& packet : media.videoPackets) packets.Push(new test::Packet(packet));
    packets.SetFinished();
    IVideoDecoder* decoder = CreateVideoDecoder(&media.video, &packets);
    while (OwnedFrame<VideoFrame> frame = decoder->GetFrameQueue()->Pop()) {
      benchmark::DoNotOptimize(frame->averageColor[0]);
      ++pictures;
    }
    delete decoder;
  }
  state.counters["pictures_per_second"] =
      benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
  state.counters["libvpx_threads"] = VpxPictureDecoder::DecoderThreads();
}
BENCHMARK(BM_VpxDecoderThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

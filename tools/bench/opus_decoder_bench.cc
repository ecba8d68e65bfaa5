// OpusDecoder throughput. The clip comes from the environment variable
// VP_BENCH_OPUS_CLIP (a WebM file with an Opus track; without it, the
// fixture opus_51.webm); tools/bench/run_all.sh makes a long 5.1 clip and
// runs this beside ffmpeg's libopus decode of the same file.
//
// BM_OpusDecoderThroughput: the whole track decoded by the module's decoder
// (its decode thread, its PCM queue, 16-bit interleaved output) as fast as
// the queue allows while this thread drains it. The packets are read once
// before the timing, so the figure is the decode alone. Counters:
// samples_per_second (per channel, 48 kHz samples), realtime (seconds of
// audio decoded per second), audio_seconds (the track's length) and
// channels.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "TestWebmReader.h"
#include "decode/audio/IAudioDecoder.h"

namespace {

bool ReadClip(benchmark::State& state, test::WebmContents* media) {
  const char* clip = std::getenv("VP_BENCH_OPUS_CLIP");
  *media = test::ReadWebmFile(clip != nullptr ? clip : VP_TEST_MEDIA_DIR "/opus_51.webm");
  if (!media->ok || media->audio.codec != AudioCodec::Opus || media->audioPackets.empty()) {
    state.SkipWithError("cannot read the clip's Opus track");
    return false;
  }
  return true;
}

void BM_OpusDecoderThroughput(benchmark::State& state) {
  test::WebmContents media;
  if (!ReadClip(state, &media)) return;
  int64_t samples = 0;
  for (auto _ : state) {
    FrameQueue<IEncodedFrame, SpanLimit> packets(SpanLimit{std::numeric_limits<int64_t>::max()});
    for (const test::PacketData& packet : media.audioPackets) {
      packets.Push(new test::Packet(packet));
    }
    packets.SetFinished();
    IAudioDecoder* decoder = CreateAudioDecoder(&media.audio, &packets).release();
    if (decoder == nullptr || decoder->GetError() != AudioDecoderError::kNone) {
      delete decoder;
      state.SkipWithError("the decoder did not start");
      return;
    }
    while (OwnedFrame<PcmFrame> block = decoder->GetFrameQueue()->Pop()) {
      benchmark::DoNotOptimize(block->samples);
      samples += block->sampleCount;
    }
    delete decoder;
  }
  state.counters["samples_per_second"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(samples) / 48000.0, benchmark::Counter::kIsRate);
  state.counters["channels"] = media.audio.channels;
  state.counters["audio_seconds"] =
      static_cast<double>(samples) / 48000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpusDecoderThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

#!/usr/bin/env bash
# Decoder throughput on 1080p VP8, VP9 and VP9-with-alpha clips: VpxDecoder (decode plus BGRA
# conversion on its second thread) against `vpxdec --noblit` on the same file
# in the same run, both with vpxdec's default single thread and with the
# thread count VpxDecoder gives libvpx (VP9 with row multi-threading, as
# VpxDecoder does). Each figure is printed for every one of RUNS rounds
# (default 3); take the median. vpxdec decodes the main picture only (it
# cannot read the alpha side data), so on the alpha clip VpxDecoder does more
# work than vpxdec. Then the steady-state allocation check runs once per clip
# (a "steady" line per clip: live tracked blocks per tag after warm-up and
# their maximum over the rest of the clip). The clips are made here with
# ffmpeg (not committed); the alpha clip carries a Vorbis tone. An AV1 1080p
# clip runs Dav1dDecoder (the same thread count, one picture at a time)
# against the `dav1d` command (`--muxer null`, the same `--threads`, with its
# own frame delay and with ours, `--framedelay 1`) on the same stream as IVF,
# which is what it reads.
#   tools/bench/decode_throughput.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
runs="${RUNS:-3}"
./tools/install_deps.sh --media
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target vpx_decoder_bench >/dev/null
clips="$build/bench_media"
mkdir -p "$clips"

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
source="testsrc2=size=1920x1080:rate=30:duration=4"
[ -f "$clips/vp8_1080p.webm" ] ||
  ff -f lavfi -i "$source" -c:v libvpx -b:v 6M -g 60 -deadline realtime -cpu-used 8 \
     "$clips/vp8_1080p.webm"
[ -f "$clips/vp9_1080p.webm" ] ||
  ff -f lavfi -i "$source" -c:v libvpx-vp9 -b:v 4M -g 60 -deadline realtime -cpu-used 8 \
     -row-mt 0 "$clips/vp9_1080p.webm"
# Alpha that fades across the picture and over time, coded as VP9 side data.
alpha="$source,format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X+N*8,256)'"
[ -f "$clips/vp9_alpha_1080p.webm" ] ||
  ff -f lavfi -i "$alpha" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=4" \
     -map 0:v -map 1:a -c:v libvpx-vp9 -b:v 4M -g 60 -deadline realtime -cpu-used 8 -row-mt 0 \
     -pix_fmt yuva420p -metadata:s:v:0 alpha_mode=1 -c:a libvorbis "$clips/vp9_alpha_1080p.webm"

[ -f "$clips/av1_1080p.webm" ] ||
  ff -f lavfi -i "$source" -c:v libsvtav1 -preset 12 -b:v 4M -g 60 "$clips/av1_1080p.webm"
[ -f "$clips/av1_1080p.ivf" ] || ff -i "$clips/av1_1080p.webm" -c:v copy "$clips/av1_1080p.ivf"

# vpxdec prints "N decoded frames/N showed frames in T us (F fps)".
vpxdec_fps() { vpxdec --noblit --summary "$@" 2>&1 | sed -n 's/.*(\([0-9.]*\) fps).*/\1/p'; }
ours() {
  VP_BENCH_CLIP="$1" "$build/tools/bench/vpx_decoder_bench" \
    --benchmark_filter=BM_VpxDecoderThroughput 2>/dev/null | grep BM_ |
    sed -n 's/.*libvpx_threads=\([0-9]*\).*pictures_per_second=\([0-9.]*\).*/\1 \2/p'
}

for clip in vp8_1080p vp9_1080p vp9_alpha_1080p; do
  file="$clips/$clip.webm"
  for run in $(seq "$runs"); do
    read -r threads fps < <(ours "$file")
    rowmt=()
    [ "$clip" != vp8_1080p ] && [ "$threads" -gt 1 ] && rowmt=(--row-mt=1)
    single=$(vpxdec_fps "$file")
    same=$(vpxdec_fps --threads="$threads" "${rowmt[@]}" "$file")
    printf '%s run %s: VpxDecoder (%s libvpx threads) %s fps; vpxdec 1 thread %s fps; vpxdec %s threads %s fps\n' \
      "$clip" "$run" "$threads" "$fps" "$single" "$threads" "$same"
  done
done

# dav1d prints "Decoded N/N frames (100.0%) - F/R fps (X)" as its last progress line.
dav1d_fps() {
  dav1d --muxer null "$@" 2>&1 | tr '\r' '\n' | sed -n 's/.* - \([0-9.]*\)\/[0-9.]* fps.*/\1/p' |
    tail -1
}
for run in $(seq "$runs"); do
  read -r threads fps < <(ours "$clips/av1_1080p.webm")
  same=$(dav1d_fps -i "$clips/av1_1080p.ivf" --threads "$threads")
  delay=$(dav1d_fps -i "$clips/av1_1080p.ivf" --threads "$threads" --framedelay 1)
  printf 'av1_1080p run %s: Dav1dDecoder (%s dav1d threads) %s fps; dav1d %s threads %s fps; with --framedelay 1 %s fps\n' \
    "$run" "$threads" "$fps" "$threads" "$same" "$delay"
done

# Steady state: the counters of BM_SteadyStateAllocations, one line per clip.
for clip in vp8_1080p vp9_1080p vp9_alpha_1080p av1_1080p; do
  VP_BENCH_CLIP="$clips/$clip.webm" "$build/tools/bench/vpx_decoder_bench" \
    --benchmark_filter=BM_SteadyStateAllocations 2>/dev/null | grep BM_ |
    sed -n "s/^BM_[^ ]* *[0-9.]* ms *[0-9.]* ms *[0-9]* */steady $clip: /p"
done

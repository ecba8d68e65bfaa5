#!/usr/bin/env bash
# Decoder throughput on 1080p VP8 and VP9 clips: VpxDecoder (decode plus BGRA
# conversion on its second thread) against `vpxdec --noblit` on the same file
# in the same run, both with vpxdec's default single thread and with the
# thread count VpxDecoder gives libvpx (VP9 with row multi-threading, as
# VpxDecoder does). Each figure is printed for every one of RUNS rounds
# (default 3); take the median. The clips are made here with ffmpeg (not
# committed).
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

# vpxdec prints "N decoded frames/N showed frames in T us (F fps)".
vpxdec_fps() { vpxdec --noblit --summary "$@" 2>&1 | sed -n 's/.*(\([0-9.]*\) fps).*/\1/p'; }
ours() {
  VP_BENCH_CLIP="$1" "$build/tools/bench/vpx_decoder_bench" 2>/dev/null | grep BM_ |
    sed -n 's/.*libvpx_threads=\([0-9]*\).*pictures_per_second=\([0-9.]*\).*/\1 \2/p'
}

for clip in vp8_1080p vp9_1080p; do
  file="$clips/$clip.webm"
  for run in $(seq "$runs"); do
    read -r threads fps < <(ours "$file")
    rowmt=()
    [ "$clip" = vp9_1080p ] && [ "$threads" -gt 1 ] && rowmt=(--row-mt=1)
    single=$(vpxdec_fps "$file")
    same=$(vpxdec_fps --threads="$threads" "${rowmt[@]}" "$file")
    printf '%s run %s: VpxDecoder (%s libvpx threads) %s fps; vpxdec 1 thread %s fps; vpxdec %s threads %s fps\n' \
      "$clip" "$run" "$threads" "$fps" "$single" "$threads" "$same"
  done
done

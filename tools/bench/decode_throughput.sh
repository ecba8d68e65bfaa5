#!/usr/bin/env bash
# Decoder throughput on 1080p VP8 and VP9 clips: VpxDecoder (decode plus BGRA
# conversion on its second thread) against `vpxdec --noblit` on the same file
# in the same run. The clips are made here with ffmpeg (not committed).
#   tools/bench/decode_throughput.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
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

for clip in vp8_1080p vp9_1080p; do
  file="$clips/$clip.webm"
  echo "== $clip"
  # vpxdec prints "N decoded frames/N showed frames in T us (F fps)".
  vpxdec --noblit --summary "$file" 2>&1 | sed 's/^/vpxdec --noblit: /'
  VP_BENCH_CLIP="$file" "$build/tools/bench/vpx_decoder_bench" 2>/dev/null |
    grep -E 'BM_|pictures' | sed 's/^/VpxDecoder: /'
done

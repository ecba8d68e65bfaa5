#!/usr/bin/env bash
# Makes the player suite's reference pictures: for each picture of a fixture,
# its time, the CRC-32 of its BGRA pixels and its mean colour, from ffmpeg's
# libvpx decode to raw planes converted by bgra_reference.py. The outputs
# (expected/<name>.bgra.txt) are committed; tests never run ffmpeg. Run this
# only when a fixture changes.
#   tests/media/make_player_expected.sh
set -euo pipefail
cd "$(dirname "$0")"
../../tools/install_deps.sh --media
mkdir -p expected
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bgra() {  # file decoder pix_fmt [name]
  local name="${4:-${1%.webm}}"
  read -r width height < <(ffprobe -v error -select_streams v:0 \
      -show_entries stream=width,height -of csv=p=0 "$1" | tr ',' ' ')
  # Each picture at its own size (no scaling where the size changes).
  ffmpeg -hide_banner -loglevel error -y -c:v "$2" -i "$1" -map 0:v -autoscale 0 -f rawvideo \
      -pix_fmt "$3" "$work/$name.yuv"
  ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp,width,height \
      -of csv=p=0 "$1" >"$work/$name.pts"
  python3 bgra_reference.py "$width" "$height" "$3" "$work/$name.yuv" "$work/$name.pts" \
      >"expected/$name.bgra.txt"
}
bgra vp9_alpha.webm libvpx-vp9 yuva420p
bgra vp8_alpha.webm libvpx yuva420p
bgra vp9_444.webm libvpx-vp9 yuv444p
bgra odd_161x121_vp9.webm libvpx-vp9 yuv420p
bgra vp9_422.webm libvpx-vp9 yuv422p
bgra vp9_440.webm libvpx-vp9 yuv440p
bgra vp9_420_10bit.webm libvpx-vp9 yuv420p10le
bgra vp9_444_12bit.webm libvpx-vp9 yuv444p12le
bgra vp9_60fps.webm libvpx-vp9 yuv420p
bgra vp9_vorbis_48k.webm libvpx-vp9 yuv420p
bgra av1_opus.webm libdav1d yuv420p
bgra av1_444.webm libdav1d yuv444p
bgra av1_420_10bit.webm libdav1d yuv420p10le
bgra av1_422_12bit.webm libdav1d yuv422p12le
bgra av1_mono.webm libdav1d gray
# The seek matrix: one reference per encode (its layouts hold the same packets).
for keys in keys1s onekey; do
  bgra seek_vp8_${keys}_cues_end.webm libvpx yuv420p seek_vp8_${keys}
  bgra seek_vp9_${keys}_cues_end.webm libvpx-vp9 yuv420p seek_vp9_${keys}
  bgra seek_vp9_alpha_${keys}_cues_end.webm libvpx-vp9 yuva420p seek_vp9_alpha_${keys}
  bgra seek_av1_${keys}_cues_end.webm libdav1d yuv420p seek_av1_${keys}
done
for keys in keys1s keys1600ms; do
  bgra seek_vp9_sizes_${keys}_cues_end.webm libvpx-vp9 yuv420p seek_vp9_sizes_${keys}
done
sed -i '1s/libvpx/libdav1d/' expected/av1_*.bgra.txt expected/seek_av1_*.bgra.txt  # the header names the decoder

ls -l expected/*.bgra.txt

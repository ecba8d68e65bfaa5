#!/usr/bin/env bash
# Every benchmark of the decoding and playback path, side by side with its
# yardstick in the same run, as one Markdown table (stdout; progress on
# stderr). Installs what it needs (ffmpeg, vpx-tools, libyuv), configures and
# builds the benchmarks and the script modules in an optimised build, makes
# the 1080p clips with ffmpeg once (kept in BUILD/bench_media/, not
# committed), then runs tools/bench/bench_report.py and the real-time CPU
# cost (tools/bench/realtime_cost.py), the seek cost
# (tools/bench/seek_cost.py) and the time stretch (tools/bench/stretch_cost.py,
# stretch_compare), whose tables follow the first one.
#   tools/bench/run_all.sh [build-dir]        default build/ (as ./test.sh)
#   ROUNDS=5 (default)  rounds of every side-by-side measurement
#   RT_ROUNDS=1, RT_SECONDS=10 (defaults)  rounds and clip length of the real-time CPU cost
# docs/benchmarks.md explains each row.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
rounds="${ROUNDS:-5}"

./tools/install_deps.sh --media
if [ -f "$build/CMakeCache.txt" ]; then
  sanitize=$(sed -n 's/^VP_SANITIZE:[A-Z]*=//p' "$build/CMakeCache.txt")
  if [ -n "$sanitize" ]; then
    echo "run_all.sh: $build is a sanitizer build ($sanitize); give a normal build directory" >&2
    exit 2
  fi
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  case "$type" in
    Release|RelWithDebInfo) ;;
    *) cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ;;
  esac
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "bench: building in $build" >&2
cmake -S . -B "$build" >/dev/null
targets=(convert_bench vpx_decoder_bench opus_decoder_bench player_tick_bench webm_alpha_ivf cadence_report
         stretch_wav stretch_compare
         _videoplayer3 vesk_module3 pavilo_module3 audio2_module3)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" -- --no-print-directory \
  >"$build/bench-build.log" 2>&1 || { cat "$build/bench-build.log" >&2; exit 1; }

# 4-second 1920x1080 clips at 30 fps (testsrc2; the alpha plane is the
# mirrored picture's luma), VP8 at 6 Mbit/s, VP9 at 4 Mbit/s, realtime
# encoding. Made once: the first run spends a few minutes here.
clips="$build/bench_media"
mkdir -p "$clips"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
source="testsrc2=size=1920x1080:rate=30:duration=4"
alpha="[0:v]split[c][m];[m]hflip,format=gray[a];[c][a]alphamerge,format=yuva420p"
vp8=(-c:v libvpx -b:v 6M -g 60 -deadline realtime -cpu-used 8)
vp9=(-c:v libvpx-vp9 -b:v 4M -g 60 -deadline realtime -cpu-used 8 -row-mt 0)
make_clip() {  # name, ffmpeg arguments...
  local name="$1"
  shift
  [ -s "$clips/$name.webm" ] && return
  echo "bench: making $clips/$name.webm" >&2
  ff "$@" "$clips/$name.tmp.webm"
  mv "$clips/$name.tmp.webm" "$clips/$name.webm"
}
make_clip vp8_1080p -f lavfi -i "$source" "${vp8[@]}"
make_clip vp9_1080p -f lavfi -i "$source" "${vp9[@]}"
make_clip vp8a_1080p -f lavfi -i "$source" -filter_complex "$alpha" "${vp8[@]}" \
  -pix_fmt yuva420p -auto-alt-ref 0
make_clip vp9a_1080p -f lavfi -i "$source" -filter_complex "$alpha" "${vp9[@]}" -pix_fmt yuva420p
make_clip vp9_vorbis_1080p -f lavfi -i "$source" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" -ac 2 "${vp9[@]}" -c:a libvorbis
# AV1 for Dav1dDecoder, and as IVF for the dav1d command (which reads no WebM).
make_clip av1_1080p -f lavfi -i "$source" -c:v libsvtav1 -preset 12 -b:v 4M -g 60
[ -s "$clips/av1_1080p.ivf" ] || ff -i "$clips/av1_1080p.webm" -c:v copy "$clips/av1_1080p.ivf"
# Opus decoding: 5 minutes of 5.1 (six tones, channel mapping family 1) at
# 256 kbit/s.
six_tones=()
for f in 300 400 500 600 700 800; do
  six_tones+=(-f lavfi -i "sine=frequency=$f:sample_rate=48000:duration=300")
done
make_clip opus51_300s "${six_tones[@]}" \
  -filter_complex "amerge=inputs=6,channelmap=channel_layout=5.1[a]" -map "[a]" \
  -c:a libopus -b:a 256k
# The memory bound over size changes: VP8, eleven 16:9 sizes from 640x360
# to 1920x1080, twelve pictures each, encoded apart and joined at their key
# frames.
if [ ! -s "$clips/vp8_sizes_1080p.webm" ]; then
  echo "bench: making $clips/vp8_sizes_1080p.webm" >&2
  : >"$clips/sizes.txt"
  for width in 640 768 896 1024 1152 1280 1408 1536 1664 1792 1920; do
    size="${width}x$((width * 9 / 16))"
    ff -f lavfi -i "testsrc2=size=$size:rate=30:duration=0.4" "${vp8[@]}" -g 12 \
      "$clips/sizes_$size.webm"
    # ffmpeg's concat reads a relative name from the list's own folder.
    echo "file 'sizes_$size.webm'" >>"$clips/sizes.txt"
  done
  ff -f concat -safe 0 -i "$clips/sizes.txt" -c copy "$clips/vp8_sizes_1080p.tmp.webm"
  mv "$clips/vp8_sizes_1080p.tmp.webm" "$clips/vp8_sizes_1080p.webm"
fi
# vpxdec reads only the colour of a WebM file: the alpha streams as IVF.
for name in vp8a_1080p vp9a_1080p; do
  [ -s "$clips/$name.alpha.ivf" ] ||
    "$build/tools/bench/webm_alpha_ivf" "$clips/$name.webm" "$clips/$name.alpha.ivf"
done

# The interpreter the script modules were built for (as play.sh finds it).
python=$(sed -n 's/^VP_PY3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
status=0
"${python:-python3}" tools/bench/bench_report.py "$build" "$clips" --rounds "$rounds" || status=$?
# Real-time CPU cost (tools/bench/realtime_cost.py, its own 10 s clips): one
# round by default, about two and a half minutes.
echo
"${python:-python3}" -u tools/bench/realtime_cost.py "$build" "$clips" \
  --rounds "${RT_ROUNDS:-1}" --seconds "${RT_SECONDS:-10}" || status=$?
# Key frame seeks against exact ones (tools/bench/seek_cost.py), about 20 s.
echo
"${python:-python3}" -u tools/bench/seek_cost.py "$build" "$clips" --rounds "$rounds" || status=$?
# The time stretch alone beside soundstretch (tools/bench/stretch_cost.py),
# and the choice of its library (stretch_compare), about a minute each.
echo
"${python:-python3}" -u tools/bench/stretch_cost.py "$build" "$clips" --rounds "$rounds" || status=$?
echo
"$build/tools/bench/stretch_compare" --rounds "$rounds" || status=$?
exit "$status"

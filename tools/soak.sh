#!/usr/bin/env bash
# The soak test (tools/soak/soak.py): N players loop real-time clips with
# random seeks, pauses, texture replacement, sink reuse and recreation, and
# memory, tracked blocks, threads and audio offsets are checked every 10 s.
# Builds the script modules in build/ (as play.sh), makes the 1080p
# VP9+Vorbis clip with ffmpeg once (BUILD/bench_media/, the benchmarks'
# recipe and folder), then runs the soak. Exits 1 on failure.
#   tools/soak.sh [--minutes M] [--players N] [--small] [--seed S] ...
#   tools/soak.sh --help
# The wrap soak (tools/soak/wrap.py) plays looped fixtures on both sinks
# across the wrap of their 32-bit counters, started a minute before it, on
# the real and the manual clock, then a simulated week on the manual clock;
# it needs no 1080p clip:
#   tools/soak.sh --wrap [--lead S] [--after S] [--window S] [--parts 1,2,3]
#   tools/soak.sh --wrap --help
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build

small=0
wrap=0
for a in "$@"; do
  if [ "$a" = "--small" ]; then small=1; fi
  if [ "$a" = "--wrap" ]; then small=1 wrap=1; fi
done

./tools/install_deps.sh --media
if [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "soak: configuring $dir/" >&2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=(_videoplayer3 vesk_module3 pavilo_module3 audio2_module3)
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" -- --no-print-directory \
  >"$dir/soak-build.log" 2>&1 || { cat "$dir/soak-build.log" >&2; exit 1; }

# tools/bench/run_all.sh's 4-second 1920x1080 30 fps VP9 clip at 4 Mbit/s
# with a 440 Hz stereo tone (the same file, shared with the benchmarks).
clip="$dir/bench_media/vp9_vorbis_1080p.webm"
if [ "$small" = 0 ] && [ ! -s "$clip" ]; then
  echo "soak: making $clip" >&2
  mkdir -p "$dir/bench_media"
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=4" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" -ac 2 \
    -c:v libvpx-vp9 -b:v 4M -g 60 -deadline realtime -cpu-used 8 -row-mt 0 \
    -c:a libvorbis "$dir/bench_media/vp9_vorbis_1080p.tmp.webm"
  mv "$dir/bench_media/vp9_vorbis_1080p.tmp.webm" "$clip"
fi

# glibc raises its mmap threshold (up to 32 MiB) each time a block it mapped
# is freed; from then on the 8 MiB pictures of 1080p players come from the
# per-thread heaps, which keep what is freed, and the resident memory climbs
# in steps of a heap while the live memory stays flat. Held at glibc's
# starting value, large blocks stay mapped and go back when freed, so the
# resident figure follows what is live. Give MALLOC_MMAP_THRESHOLD_ to
# measure otherwise.
export MALLOC_MMAP_THRESHOLD_="${MALLOC_MMAP_THRESHOLD_:-131072}"

python=$(sed -n "s/^VP_PY3_EXECUTABLE:FILEPATH=//p" "$dir/CMakeCache.txt")
export PYTHONPATH="$PWD/$dir/py3" PYTHONDONTWRITEBYTECODE=1
if [ "$wrap" = 1 ]; then exec "${python:-python3}" -u tools/soak/soak.py "$@"; fi
exec "${python:-python3}" -u tools/soak/soak.py --clip-1080p "$clip" "$@"

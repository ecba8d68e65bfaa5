#!/usr/bin/env bash
# How many 1080p30 players this machine plays at once in real time without a
# dropped picture, beside as many `ffmpeg -re` processes
# (tools/bench/players_at_once.py). Builds the script modules in build/,
# makes tools/bench/run_all.sh's 1080p VP9 clip once (BUILD/bench_media/),
# prints a Markdown table. Run it on an idle machine: the load is printed
# beside each count.
#   tools/bench/players_at_once.sh [--seconds S] [--max N] [--start N]
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build

./tools/install_deps.sh --media
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=(_videoplayer3 vesk_module3 pavilo_module3)
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" -- --no-print-directory \
  >"$dir/players-build.log" 2>&1 || { cat "$dir/players-build.log" >&2; exit 1; }

# The benchmarks' clip: 4 s of testsrc2 at 1920x1080, 30 fps, VP9 at 4 Mbit/s.
clip="$dir/bench_media/vp9_1080p.webm"
if [ ! -s "$clip" ]; then
  echo "players_at_once: making $clip" >&2
  mkdir -p "$dir/bench_media"
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=4" \
    -c:v libvpx-vp9 -b:v 4M -g 60 -deadline realtime -cpu-used 8 -row-mt 0 \
    "$dir/bench_media/vp9_1080p.tmp.webm"
  mv "$dir/bench_media/vp9_1080p.tmp.webm" "$clip"
fi

python=$(sed -n "s/^VP_PY3_EXECUTABLE:FILEPATH=//p" "$dir/CMakeCache.txt")
export PYTHONPATH="$PWD/$dir/py3" PYTHONDONTWRITEBYTECODE=1
exec "${python:-python3}" -u tools/bench/players_at_once.py "$clip" "$@"

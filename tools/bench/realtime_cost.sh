#!/usr/bin/env bash
# CPU per media second of real-time playback, ours (tools/player/play.py)
# beside `ffmpeg -re ... -pix_fmt bgra -f null -` with the same libvpx
# decoder, on 1080p30 VP8, VP9, VP9 + alpha and AV1 clips and a 4K60 VP9 +
# Opus clip, with and without sound, each side's peak resident memory and
# ours' dropped pictures, and where our CPU goes by thread
# (tools/bench/realtime_cost.py). Builds the
# script modules, makes the clips once (BUILD/bench_media/rt_*), prints
# Markdown tables. About 12 x SECONDS s per round.
#   tools/bench/realtime_cost.sh [build-dir]
#   RT_ROUNDS=1 (default)  RT_SECONDS=10 (default: 1080p clip length)
#   RT_CLIPS=rt_vp9,rt4k_vp9 (default: every clip)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"

./tools/install_deps.sh --media
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(_videoplayer3 vesk_module3 pavilo_module3 audio2_module3)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" -- --no-print-directory \
  >"$build/realtime-build.log" 2>&1 || { cat "$build/realtime-build.log" >&2; exit 1; }
mkdir -p "$build/bench_media"
python=$(sed -n 's/^VP_PY3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
exec "${python:-python3}" -u tools/bench/realtime_cost.py "$build" "$build/bench_media" \
  --rounds "${RT_ROUNDS:-1}" --seconds "${RT_SECONDS:-10}" --clips "${RT_CLIPS:-}"

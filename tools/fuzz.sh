#!/usr/bin/env bash
# Builds the WebM fuzz target with clang (libFuzzer, address + undefined
# behaviour sanitizers) in build-fuzz/ and runs it.
#   tools/fuzz.sh [seconds] [libFuzzer args...]   default: 600 seconds
# The corpus grows in build-fuzz/corpus (seeded with tests/media); crashing
# inputs land in build-fuzz/crashes. Copy each one that you fix into
# tests/fuzz/regressions/, which ctest runs in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true

./tools/install_deps.sh --fuzz
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVP_FUZZ=ON \
  -DVP_SANITIZE=address -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$dir" -j"$(nproc)" --target webm_fuzzer -- --no-print-directory >"$dir/build.log" 2>&1 || {
  cat "$dir/build.log"; exit 1; }

mkdir -p "$dir/corpus" "$dir/crashes"
# Seeds: the start of every fixture (headers and the first blocks) keeps the
# inputs small and the runs fast.
for f in tests/media/*.webm tests/media/*.mkv; do
  [ -e "$dir/corpus/$(basename "$f").head" ] || head -c 6000 "$f" >"$dir/corpus/$(basename "$f").head"
done
# Whole small files (with Cues behind the clusters) reach the seek paths.
cp -n tests/fuzz/seeds/* tests/fuzz/regressions/* "$dir/corpus/" 2>/dev/null || true
cd "$dir"  # libFuzzer writes its job logs into the working folder
ASAN_OPTIONS=detect_leaks=1 ./tests/fuzz/webm_fuzzer corpus -artifact_prefix=crashes/ -max_total_time="$seconds" -max_len=8192 -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 "$@"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined behaviour
# sanitizers) in build-fuzz/ and runs one of them for a given time.
#   tools/fuzz.sh [target] [seconds] [libFuzzer args...]
#     target   webm_fuzzer (default): the parser alone;
#              controller_fuzzer: parser, decoders and VideoController;
#              controller_sink_fuzzer: the same with the wave-output sink
#     seconds  default 600
#   e.g. tools/fuzz.sh controller_fuzzer 300 -jobs=3 -workers=3
# Every run uses the dictionary tests/fuzz/webm.dict. Each target's corpus grows in build-fuzz/corpus/<target> (seeded from
# tests/media and tests/fuzz); crashing inputs land in
# build-fuzz/crashes/<target>, the logs of -jobs runs in build-fuzz/logs/<target>. Copy each one that you fix into
# tests/fuzz/regressions/ (webm_fuzzer) or tests/fuzz/controller_regressions/
# (the controller targets), which ctest runs in every build. Several runs of
# different targets may go on at once.
set -euo pipefail
cd "$(dirname "$0")/.."
target=webm_fuzzer
case "${1:-}" in
  webm_fuzzer|controller_fuzzer|controller_sink_fuzzer) target="$1"; shift ;;
  ''|[0-9]*) ;;
  *) echo "unknown target: $1" >&2; exit 2 ;;
esac
seconds="${1:-600}"
shift || true

./tools/install_deps.sh --fuzz
dir=build-fuzz
mkdir -p "$dir"
(
  flock 9  # one build at a time; concurrent runs share the build
  # CI builds with warnings as errors, as test.sh does (clang warns of
  # other things than g++).
  werror=()
  if [ "${CI:-}" = true ]; then werror=(-DVP_WERROR=ON); fi
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVP_FUZZ=ON \
    -DVP_SANITIZE=address -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link "${werror[@]}" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target webm_fuzzer controller_fuzzer controller_sink_fuzzer \
    -- --no-print-directory >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
) 9>"$dir/build.lock"

corpus="$dir/corpus/$target"
crashes="$dir/crashes/$target"
mkdir -p "$corpus" "$crashes"
if [ "$target" = webm_fuzzer ]; then
  # The start of every fixture (headers and the first blocks) keeps the
  # inputs small and the runs fast; whole small files (with Cues behind the
  # clusters) reach the seek paths.
  max_len=8192
  for f in tests/media/*.webm tests/media/*.mkv; do
    [ -e "$corpus/$(basename "$f").head" ] || head -c 6000 "$f" >"$corpus/$(basename "$f").head"
  done
  cp -n tests/fuzz/seeds/* tests/fuzz/regressions/* "$corpus/" 2>/dev/null || true
else
  # Whole fixtures play to the end and reach the decoders' and the
  # controller's later paths; their tails drive seeks and pauses.
  max_len=65536
  cp -n tests/media/*.webm tests/media/*.mkv tests/fuzz/seeds/* tests/fuzz/controller_regressions/* \
    "$corpus/" 2>/dev/null || true
fi
# libFuzzer writes the logs of -jobs runs into its working folder: one per target.
root="$PWD/$dir"
dictionary="$PWD/tests/fuzz/webm.dict"
mkdir -p "$dir/logs/$target"
cd "$dir/logs/$target"
# The dictionary holds the EBML element ids and codec strings, so mutations
# make well-formed elements far more often than random bytes would.
ASAN_OPTIONS=detect_leaks=1 "$root/tests/fuzz/$target" "$root/corpus/$target" \
  -dict="$dictionary" \
  -artifact_prefix="$root/crashes/$target/" -max_total_time="$seconds" -max_len="$max_len" \
  -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "$@"

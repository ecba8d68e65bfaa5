#!/usr/bin/env bash
# Builds and runs every test.
#   ./test.sh                      normal build (build/)
#   ./test.sh --sanitize=address   address + undefined behaviour sanitizers (build-address/)
#   ./test.sh --sanitize=thread    thread sanitizer (build-thread/)
#   ./test.sh ... -- <ctest args>  extra arguments for ctest, e.g. -- -R FrameQueue
set -euo pipefail
cd "$(dirname "$0")"

sanitize=""
build_type=RelWithDebInfo
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize=*) sanitize="${1#*=}" ;;
    --debug) build_type=Debug ;;
    --release) build_type=Release ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

./tools/install_deps.sh
dir="build${sanitize:+-$sanitize}"
jobs=$(nproc)
# CI builds with warnings as errors; a build by hand keeps what its tree has
# (VP_WERROR is off unless set).
werror=()
if [ "${CI:-}" = true ]; then werror=(-DVP_WERROR=ON); fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$build_type" -DVP_SANITIZE="$sanitize" "${werror[@]}" \
  >/dev/null
cmake --build "$dir" -j"$jobs" -- --no-print-directory >"$dir/build.log" 2>&1 || {
  cat "$dir/build.log"; exit 1; }
grep -E 'warning:' "$dir/build.log" || true
# The ThreadSanitizer runtime fails now and then inside the long Python 2.7
# suites, which start many threads ("ThreadSanitizer failed to allocate" with
# a nonsense size; no race report): its suite runs with address-space
# randomisation off where the system allows it, and ctest runs a failed test
# once more (the first failure stays in the log). LeakSanitizer's tracer
# likewise crashes now and then at the exit of a Python 2.7 suite that passed
# ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal error",
# no leak report), so under the address sanitizer a failed test also runs
# once more.
run=()
repeat=()
if [ "$sanitize" = thread ]; then
  repeat=(--repeat until-pass:2)
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan_codecs.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
  if setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R); fi
fi
if [ "$sanitize" = address ]; then repeat=(--repeat until-pass:2); fi
"${run[@]}" ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 "${repeat[@]}" \
  "${ctest_args[@]}"

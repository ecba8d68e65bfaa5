#!/usr/bin/env bash
# Builds and runs every test.
#   ./test.sh                      normal build (build/)
#   ./test.sh --sanitize=address   address + undefined behaviour sanitizers (build-address/)
#   ./test.sh --sanitize=thread    thread sanitizer (build-thread/)
#   ./test.sh ... -- <ctest args>  extra arguments for ctest, e.g. -- -R FrameQueue
#   ./test.sh ... --tree=DIR       only run the tests of the built tree DIR (no
#                                  install, configure or build)
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

sanitize=""
build_type=RelWithDebInfo
ctest_args=()
tree=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize=*) sanitize="${1#*=}" ;;
    --debug) build_type=Debug ;;
    --release) build_type=Release ;;
    --tree=*) tree="${1#*=}" ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

if [ -z "$tree" ]; then
  ./tools/install_deps.sh
  dir="build${sanitize:+-$sanitize}"
  # CI builds with warnings as errors; a build by hand keeps what its tree has
  # (VP_WERROR is off unless set).
  werror=()
  if [ "${CI:-}" = true ]; then werror=(-DVP_WERROR=ON); fi
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$build_type" -DVP_SANITIZE="$sanitize" "${werror[@]}" \
    >/dev/null
  cmake --build "$dir" -j"$jobs" -- --no-print-directory >"$dir/build.log" 2>&1 || {
    cat "$dir/build.log"; exit 1; }
  grep -E 'warning:' "$dir/build.log" || true
else
  dir="$tree"
fi

# LeakSanitizer has a fault of its own that shows now and then at the exit
# of a long Python 2.7 suite that passed: its tracer thread crashes while
# stopping the world ("Tracer caught signal 11", then "LeakSanitizer has
# encountered a fatal error"), with no report about the code under test.
# Under the address sanitizer a failed test runs once more only when its
# output shows that signature and no sanitizer report
# (tools/ctest_retry_filter.py); any other failure fails the run at once.
# Under the thread sanitizer nothing is retried.
signatures=()
if [ "$sanitize" = thread ]; then
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan_codecs.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
fi
if [ "$sanitize" = address ]; then signatures=("Tracer caught signal 11"); fi

junit="$(cd "$dir" && pwd)/ctest-results.xml"
status=0
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 \
  --output-junit "$junit" --test-output-size-failed 4000000 "${ctest_args[@]}" || status=$?
if [ "$status" -eq 0 ] || [ ${#signatures[@]} -eq 0 ]; then exit "$status"; fi
again=$(python3 tools/ctest_retry_filter.py "$junit" "${signatures[@]}") || {
  echo "test.sh: a failure above is not a known sanitizer runtime fault: no retry" >&2
  exit "$status"; }
echo "test.sh: only known sanitizer runtime faults failed; running them once more: $again" >&2
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 -R "$again"

#!/usr/bin/env bash
# Checks test.sh's rule for running failed sanitizer tests once more, on a
# throwaway CTest project whose tests print what the runtimes print: under
# the address sanitizer a test that fails once with LeakSanitizer's tracer
# crash runs again and the run passes; a failure with any other output, the
# crash beside a sanitizer report, a crash that comes back, and any failure
# under the thread sanitizer or in the normal build fail the run.
#   tools/check_retry_filter.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fails_once NAME TEXT: prints TEXT and fails on its first run, passes after.
cat >"$work/fails_once.sh" <<'EOF'
#!/bin/sh
mark="$(dirname "$0")/ran.$1"
if [ -e "$mark" ]; then echo "second run passes"; exit 0; fi
touch "$mark"
printf '%s\n' "$2"
exit 66
EOF
cat >"$work/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(retry_filter NONE)
enable_testing()
function(fails_once name text)
  add_test(NAME ${name} COMMAND sh ${CMAKE_SOURCE_DIR}/fails_once.sh ${name} "${text}")
endfunction()
add_test(NAME address.passes COMMAND true)
fails_once(address.tracer "Tracer caught signal 11: addr=0x0 pc=0x1 sp=0x2
==9==LeakSanitizer has encountered a fatal error.")
fails_once(address.tracer_again "Tracer caught signal 11: addr=0x0 pc=0x1 sp=0x2")
fails_once(other.flaky "AssertionError: 12 != 13")
fails_once(other.leak "==9==ERROR: LeakSanitizer: detected memory leaks
Tracer caught signal 11: addr=0x0 pc=0x1 sp=0x2")
fails_once(other.allocation "==7==ERROR: ThreadSanitizer failed to allocate 0x10 (16) bytes")
add_test(NAME other.every_time COMMAND sh -c
         "echo 'Tracer caught signal 11: addr=0x0 pc=0x1 sp=0x2'; exit 1")
EOF
cmake -S "$work" -B "$work/build" >/dev/null

failures=0
# expect CODE SANITIZER REGEX: test.sh over the tests matching REGEX.
expect() {
  rm -f "$work"/ran.*
  local code=0
  ./test.sh --sanitize="$2" --tree="$work/build" -- -R "$3" >"$work/log" 2>&1 || code=$?
  if { [ "$1" = pass ] && [ "$code" -ne 0 ]; } || { [ "$1" = fail ] && [ "$code" -eq 0 ]; }; then
    echo "FAIL: --sanitize=$2 -R '$3' should $1 (exit $code)"; cat "$work/log"
    failures=$((failures + 1))
  else
    echo "ok: --sanitize=$2 -R '$3' does $1"
  fi
}
expect pass address '^address\.'
expect fail address '^(address\.tracer|other\.flaky)$'
expect fail address '^other\.leak$'
expect fail address '^other\.every_time$'
expect fail thread '^address\.tracer$'
expect fail thread '^other\.allocation$'
expect fail '' '^address\.tracer$'
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Builds the module alone, as an engine team would (no stand-in host, no tests,
# no tools, one script runtime), installs it, and checks the installed script
# module: it must not depend on the stand-in host's libraries, and it must play
# the bundled sample in a process whose engine core is loaded beforehand, as
# an engine process has it (here: the stand-in host's libraries from HOST_BUILD,
# default build/, which ./test.sh makes).
#   tools/check_module_alone.sh [HOST_BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
host_build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$work/build" -DVP_WITH_HOST=OFF -DVP_SCRIPT_VERSIONS=3 \
      -DCMAKE_INSTALL_PREFIX="$work/install" >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j"$(nproc)" >"$work/build.log" 2>&1 || {
  cat "$work/build.log"; exit 1; }
if grep -E 'warning:' "$work/build.log"; then echo "module alone: warnings" >&2; exit 1; fi
cmake --install "$work/build" >/dev/null
module=$(find "$work/install" -name _videoplayer.so)
[ -n "$module" ] || { echo "module alone: no _videoplayer.so installed" >&2; exit 1; }
if ldd "$module" | grep -E 'libvesk|libveskpy'; then
  echo "module alone: the installed module links the stand-in host" >&2; exit 1
fi

PYTHONPATH="$(dirname "$module"):$host_build/py3" python3 tools/engine_process_check.py \
  "$host_build/host/vesk/libvesk.so" "$host_build/py3/libveskpy3.so"
echo "module alone: built, installed and played"

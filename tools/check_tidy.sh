#!/usr/bin/env bash
# Runs clang-tidy 14 with the checks of .clang-tidy over the module's sources
# (videoplayer/), in parallel, and fails on any finding.
#   tools/check_tidy.sh [build-dir]   default build/; it is configured here
#                                     (with its compile database), not built
# VP_TIDY_JOBS sets the number of parallel runs (default: every core).
# A source built more than once (the binding, once per script runtime) is
# checked with each of its compile commands. Findings in the module's
# headers are reported too; the full output is in <build-dir>/tidy/tidy.log.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
jobs="${VP_TIDY_JOBS:-$(nproc)}"

./tools/install_deps.sh --lint
cmake -S . -B "$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
out="$dir/tidy"
rm -rf "$out"
mkdir -p "$out"

# One compile database per build of a file: db0 holds every file's first
# compile command, db1 the second of those built twice. Prints "db file".
python3 - "$dir/compile_commands.json" "$PWD/videoplayer/" "$out" >"$out/runs" <<'PY'
import json, os, sys
database, root, out = sys.argv[1:]
builds = []
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if not path.startswith(root):
        continue
    for build in builds:
        if path not in build:
            build[path] = entry
            break
    else:
        builds.append({path: entry})
for index, build in enumerate(builds):
    folder = os.path.join(out, "db%d" % index)
    os.makedirs(folder)
    with open(os.path.join(folder, "compile_commands.json"), "w") as f:
        json.dump(list(build.values()), f)
    for path in sorted(build):
        print(folder, path)
PY
[ -s "$out/runs" ] || { echo "no module sources in $dir/compile_commands.json" >&2; exit 1; }

status=0
export VP_TIDY_HEADERS="^$PWD/videoplayer/"
# shellcheck disable=SC2016  # $0 and $1 belong to the inner shell
xargs -P"$jobs" -n2 sh -c 'clang-tidy-14 -p "$0" --quiet --warnings-as-errors="*" \
  --header-filter="$VP_TIDY_HEADERS" "$1" 2>&1' <"$out/runs" >"$out/tidy.log" || status=$?
# A header's finding shows once per source that includes it: each once.
findings=$(grep -E '^/.*: (warning|error): ' "$out/tidy.log" | sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "clang-tidy: $(printf '%s\n' "$findings" | wc -l) finding(s) in videoplayer/;" \
       "details in $out/tidy.log" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  tail -n 30 "$out/tidy.log"
  echo "clang-tidy failed (exit $status); details in $out/tidy.log" >&2
  exit 1
fi
echo "clang-tidy: no findings in $(wc -l <"$out/runs") runs over videoplayer/"

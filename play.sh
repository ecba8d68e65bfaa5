#!/usr/bin/env bash
# Plays a WebM file (default: the bundled sample) with the command-line player
# tools/player/play.py. On a fresh machine it first installs the missing
# Debian packages and configures and builds build/ (quietly).
#   ./play.sh [FILE.webm] [options]     ./play.sh --help for the options
#   ./play.sh --py27 ...                run the player under Python 2.7
set -euo pipefail
cd "$(dirname "$0")"

version=3
args=()
for a in "$@"; do
  if [ "$a" = "--py27" ]; then version=27; else args+=("$a"); fi
done

./tools/install_deps.sh
dir=build
if [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "play.sh: configuring $dir/" >&2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=(_videoplayer$version vesk_module$version pavilo_module$version audio2_module$version)
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" -- --no-print-directory \
  >"$dir/play-build.log" 2>&1 || { cat "$dir/play-build.log" >&2; exit 1; }

python=$(sed -n "s/^VP_PY${version}_EXECUTABLE:FILEPATH=//p" "$dir/CMakeCache.txt")
export PYTHONPATH="$PWD/$dir/py$version" PYTHONDONTWRITEBYTECODE=1
exec "$python" tools/player/play.py "${args[@]+"${args[@]}"}"

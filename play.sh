#!/usr/bin/env bash
# Plays a WebM file (default: the bundled sample) with the command-line player.
set -euo pipefail
cd "$(dirname "$0")"
echo "play.sh: the command-line player is not yet built; run ./test.sh for the test suites." >&2
exit 1

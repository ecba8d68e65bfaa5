#!/usr/bin/env bash
# Checks that the project's C++ sources are formatted as .clang-format says,
# with the clang-format that tools/install_deps.sh --lint installs (14), so
# that the check never flips between versions.
#   tools/check_format.sh          list the files that differ; exit 1 if any
#   tools/check_format.sh --fix    format them in place
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install_deps.sh --lint
format=clang-format-14
mapfile -t files < <(git ls-files '*.cc' '*.h')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$format" -i
  exit 0
fi
unformatted=()
for file in "${files[@]}"; do
  if ! "$format" --dry-run -Werror "$file" >/dev/null 2>&1; then unformatted+=("$file"); fi
done
if [ ${#unformatted[@]} -ne 0 ]; then
  printf 'not formatted: %s\n' "${unformatted[@]}" >&2
  echo "run tools/check_format.sh --fix" >&2
  exit 1
fi
echo "format: ${#files[@]} files checked"

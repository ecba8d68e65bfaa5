#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent and quiet when everything is already there.
# Options add the packages of one use:
#   --media  the media tools (fixtures, the sample, the soak, the stretch
#            benchmarks: soundstretch and Sonic, the library not chosen)
#   --fuzz   clang and libFuzzer (tools/fuzz.sh)
#   --lint   clang-tidy and clang-format (tools/check_tidy.sh)
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libwebm-dev libvpx-dev libvorbis-dev libogg-dev libopus-dev libdav1d-dev
  python3-dev libasound2-dev libsoxr-dev libsoundtouch-dev
  libyuv-dev
)
for option in "$@"; do
  case "$option" in
    --media) packages+=(ffmpeg vpx-tools dav1d soundstretch libsonic-dev mkvtoolnix) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --lint) packages+=(clang-tidy-14 clang-format-14) ;;  # tools/check_tidy.sh
    *) echo "unknown option: $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Makes the bundled sample that ./play.sh plays by default: 10 seconds of VP9
# with an alpha channel over a moving pattern, and a stereo Vorbis track.
# The result is committed; run this only to change it.
set -euo pipefail
cd "$(dirname "$0")"
../install_deps.sh --media
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=320x180:rate=30:duration=10,format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='128+127*sin(2*PI*(X/W+T/4))'" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
  -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=10" \
  -filter_complex "[1:a][2:a]amerge=inputs=2[a]" -map 0:v -map "[a]" \
  -c:v libvpx-vp9 -pix_fmt yuva420p -b:v 250k -g 30 -deadline good -cpu-used 4 -row-mt 1 \
  -metadata:s:v:0 alpha_mode=1 -c:a libvorbis -q:a 1 -ac 2 \
  -fflags +bitexact -map_metadata -1 sample.webm
ls -l sample.webm

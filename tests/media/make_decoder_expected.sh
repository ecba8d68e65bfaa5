#!/usr/bin/env bash
# Makes the decoders' reference data from ffmpeg's decodes of the fixtures,
# and the two truly odd-sized fixtures (161x121) that the decoder tests read.
# The outputs are committed; tests never run ffmpeg. Run this only when a
# fixture changes.
#   tests/media/make_decoder_expected.sh
set -euo pipefail
cd "$(dirname "$0")"
../../tools/install_deps.sh --media
mkdir -p expected

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# testsrc2 rounds odd sizes down for subsampled formats; scale from 4:4:4.
odd_video="testsrc2=size=161x121:rate=15:duration=2,format=yuv444p,scale=161:121,format=yuv420p"
COMMON="-fflags +bitexact -flags:v +bitexact -map_metadata -1"
if [ ! -f odd_161x121_vp8.webm ]; then
  ff -f lavfi -i "$odd_video" -c:v libvpx -b:v 200k -g 15 -deadline good -cpu-used 4 $COMMON \
     odd_161x121_vp8.webm
fi
if [ ! -f odd_161x121_vp9.webm ]; then
  ff -f lavfi -i "$odd_video" -c:v libvpx-vp9 -b:v 200k -g 15 -deadline good -cpu-used 8 \
     -row-mt 0 $COMMON odd_161x121_vp9.webm
fi

# Per picture: index, width, height and the CRC-32 of each plane (Y, U, V and,
# with alpha, A), from ffmpeg's libvpx decode to raw planes.
planes() {  # file decoder pix_fmt
  local name="${1%.webm}"
  read -r width height < <(ffprobe -v error -select_streams v:0 \
      -show_entries stream=width,height -of csv=p=0 "$1" | tr ',' ' ')
  ff -c:v "$2" -i "$1" -map 0:v -f rawvideo -pix_fmt "$3" "/tmp/$name.yuv"
  python3 - "$width" "$height" "$3" "/tmp/$name.yuv" >"expected/$name.planes.txt" <<'PY'
import sys, zlib
w, h, fmt, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
cw, ch = ((w + 1) // 2, (h + 1) // 2) if fmt.startswith(("yuv420p", "yuva420p")) else (w, h)
sizes = [w * h, cw * ch, cw * ch] + ([w * h] if fmt.startswith("yuva") else [])
data = open(path, "rb").read()
frame = sum(sizes)
print("# index width height crc32 of Y U V [A]; from ffmpeg's libvpx decode")
for i in range(len(data) // frame):
    pos, crcs = i * frame, []
    for s in sizes:
        crcs.append("%08x" % (zlib.crc32(data[pos:pos + s]) & 0xffffffff))
        pos += s
    print(i, w, h, " ".join(crcs))
PY
  rm -f "/tmp/$name.yuv"
}
planes vp8_vorbis.webm libvpx yuv420p
planes vp9_vorbis_48k.webm libvpx-vp9 yuv420p
planes vp8_alpha.webm libvpx yuva420p
planes vp9_alpha.webm libvpx-vp9 yuva420p
planes vp9_444.webm libvpx-vp9 yuv444p
planes odd_161x121_vp8.webm libvpx yuv420p
planes odd_161x121_vp9.webm libvpx-vp9 yuv420p
planes vp9_tiles2.webm libvpx-vp9 yuv420p
planes vp9_tiles4.webm libvpx-vp9 yuv420p

# The other layouts and bit depths: the CRC-32 of the 8-bit planes the
# decoder hands to the conversion, made from ffmpeg's decode by
# bgra_reference.py (rounded to 8 bits; 4:2:2 and 4:4:0 widened to 4:4:4).
reduced_planes() {  # file decoder pix_fmt
  local name="${1%.webm}"
  read -r width height < <(ffprobe -v error -select_streams v:0 \
      -show_entries stream=width,height -of csv=p=0 "$1" | tr ',' ' ')
  ff -c:v "$2" -i "$1" -map 0:v -f rawvideo -pix_fmt "$3" "/tmp/$name.yuv"
  python3 bgra_reference.py --planes "$width" "$height" "$3" "/tmp/$name.yuv" \
      >"expected/$name.planes.txt"
  rm -f "/tmp/$name.yuv"
}
reduced_planes vp9_422.webm libvpx-vp9 yuv422p
reduced_planes vp9_440.webm libvpx-vp9 yuv440p
reduced_planes vp9_420_10bit.webm libvpx-vp9 yuv420p10le
reduced_planes vp9_444_12bit.webm libvpx-vp9 yuv444p12le
# AV1, from ffmpeg's libdav1d decode.
reduced_planes av1_opus.webm libdav1d yuv420p
reduced_planes av1_444.webm libdav1d yuv444p
reduced_planes av1_420_10bit.webm libdav1d yuv420p10le
reduced_planes av1_422_12bit.webm libdav1d yuv422p12le
reduced_planes av1_mono.webm libdav1d gray
sed -i '1s/libvpx/libdav1d/' expected/av1_*.planes.txt  # the header names the decoder

# PCM: every 16th sample frame (all channels) of ffmpeg's libvorbis (or
# libopus) decode as 16-bit values, after a header line with the channel
# count and the total number of sample frames. ffmpeg gives more than two
# channels in its own (WAVE) order.
pcm_table() {  # channels raw-file
  python3 - "$1" "$2" <<'PY'
import sys, struct
channels, path = int(sys.argv[1]), sys.argv[2]
data = open(path, "rb").read()
frames = len(data) // (2 * channels)
values = struct.unpack("<%dh" % (frames * channels), data[:frames * channels * 2])
print(channels, frames, 16)
for f in range(0, frames, 16):
    print(" ".join(str(values[f * channels + c]) for c in range(channels)))
PY
}
pcm() {  # file [decoder]
  local name="${1%.webm}"
  local channels
  channels=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 "$1")
  ff -c:a "${2:-libvorbis}" -i "$1" -map 0:a -f s16le "/tmp/$name.pcm"
  pcm_table "$channels" "/tmp/$name.pcm" >"expected/$name.pcm.txt"
  rm -f "/tmp/$name.pcm"
}
pcm vp8_vorbis.webm
pcm vp9_vorbis_48k.webm
pcm audio_only.webm
# ffmpeg's libvorbis wrapper leaves more than two channels in Vorbis order;
# its own Vorbis decoder (within one unit of libvorbis) gives WAVE order. The
# reference takes libvorbis's values in the order of ffmpeg's decoder: each
# of its channels goes where the closest channel of the other decode is.
wave_ordered_pcm() {  # file
  local name="${1%.webm}"
  local channels
  channels=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 "$1")
  ff -c:a libvorbis -i "$1" -map 0:a -f s16le "/tmp/$name.lib.pcm"
  ff -c:a vorbis -i "$1" -map 0:a -f s16le "/tmp/$name.own.pcm"
  python3 - "$channels" "/tmp/$name.lib.pcm" "/tmp/$name.own.pcm" "/tmp/$name.pcm" <<'PY'
import sys, struct
channels, lib, own, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
def read(path):
    data = open(path, "rb").read()
    frames = len(data) // (2 * channels)
    return frames, struct.unpack("<%dh" % (frames * channels), data[:frames * channels * 2])
frames, a = read(lib)
_, b = read(own)
def distance(ca, cb):
    return max(abs(a[f * channels + ca] - b[f * channels + cb]) for f in range(frames))
order = [min(range(channels), key=lambda ca: distance(ca, cb)) for cb in range(channels)]
assert sorted(order) == list(range(channels)), order
values = [a[f * channels + order[c]] for f in range(frames) for c in range(channels)]
open(out, "wb").write(struct.pack("<%dh" % len(values), *values))
PY
  rm -f "/tmp/$name.lib.pcm" "/tmp/$name.own.pcm"
  pcm_table "$channels" "/tmp/$name.pcm" >"expected/$name.pcm.txt"
  rm -f "/tmp/$name.pcm"
}
wave_ordered_pcm vorbis_51.webm
wave_ordered_pcm vorbis_30.webm
for f in vp8_opus opus_mono opus_51 opus_trimmed vp9_opus_default; do pcm "$f.webm" libopus; done

ls -l expected odd_161x121_*.webm

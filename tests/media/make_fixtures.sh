#!/usr/bin/env bash
# Makes the small WebM fixtures of the tests with ffmpeg. The files are
# committed, so tests never depend on an encoder's version; run this only to
# change or add fixtures.
#   tests/media/make_fixtures.sh            all fixtures, into tests/media/
set -euo pipefail
cd "$(dirname "$0")"
../../tools/install_deps.sh --media

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# Sources: a moving test picture and tones, deterministic.
video() { echo -f lavfi -i "testsrc2=size=${1:-96x64}:rate=${2:-15}:duration=${3:-2}"; }
tone() { echo -f lavfi -i "sine=frequency=${1:-440}:sample_rate=${2:-44100}:duration=${3:-2}"; }
alpha_video() {
  # A test picture whose alpha fades across the picture and over time.
  echo -f lavfi -i "testsrc2=size=${1:-96x64}:rate=15:duration=2,format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X*4+N*8,256)'"
}
VP8="-c:v libvpx -b:v 200k -g 15 -deadline good -cpu-used 4"
VP9="-c:v libvpx-vp9 -b:v 200k -g 15 -deadline good -cpu-used 8 -row-mt 0"
VORBIS="-c:a libvorbis -q:a 0"
COMMON="-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1"

# shellcheck disable=SC2046
ff $(video) $(tone 440) -map 0:v -map 1:a $VP8 $VORBIS $COMMON -ac 1 vp8_vorbis.webm
ff $(video) $(tone 440 48000) -map 0:v -map 1:a $VP9 $VORBIS $COMMON -ac 2 vp9_vorbis_48k.webm
ff $(alpha_video) $VP8 -auto-alt-ref 0 -pix_fmt yuva420p -metadata:s:v:0 alpha_mode=1 \
   $COMMON vp8_alpha.webm
ff $(alpha_video) $VP9 -pix_fmt yuva420p -metadata:s:v:0 alpha_mode=1 $COMMON vp9_alpha.webm
ff $(video) $(tone 330) $(tone 880) -map 0:v -map 1:a -map 2:a $VP8 $VORBIS $COMMON \
   two_audio_tracks.webm
ff $(video) -map 0:v $VP8 $COMMON video_only.webm
# For switching the audio track while playing: Vorbis 44.1 kHz stereo beside
# Opus 48 kHz 5.1 (the same in every channel), 3 s; each a rising chirp, so
# that a stretch of sound tells where in the track it lies.
chirp() { echo -f lavfi -i "aevalsrc=0.5*sin(2*PI*(${1}*t+${2}*t*t)):s=${3}:d=3"; }
ff $(video 96x64 30 3) $(chirp 300 50 44100) $(chirp 200 100 48000) \
   -filter_complex "[2:a]pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0[six]" \
   -map 0:v -map 1:a -map "[six]" $VP8 -c:a:0 libvorbis -q:a:0 0 -ac:a:0 2 \
   -c:a:1 libopus -b:a:1 96k $COMMON switch_tracks.webm
ff $(tone 440) -map 0:a $VORBIS $COMMON audio_only.webm
ff $(tone 440 48000) -map 0:a $VORBIS $COMMON -ac 1 audio_only_mono_48k.webm
# Twice the audio the audio packet queue holds (30 s): it runs low when
# downloaded slower than its bitrate.
ff $(tone 440 8000 64) -map 0:a -c:a libvorbis -q:a -1 $COMMON audio_only_64s.webm
ff $(video) $(tone 440) -map 0:v -map 1:a $VP8 -c:a libopus -b:a 32k $COMMON vp8_opus.webm
# Opus: mono, 5.1 (six tones, channel mapping family 1), a stereo clip whose
# length is no whole number of 20 ms packets (its last block carries a
# DiscardPadding), and what `ffmpeg -i input out.webm` writes by default
# (VP9 + Opus).
OPUS="-c:a libopus"
ff $(tone 440 48000 1) -map 0:a $OPUS -b:a 24k $COMMON -ac 1 opus_mono.webm
six_tones=""
for f in 300 400 500 600 700 800; do six_tones="$six_tones $(tone $f 48000 1)"; done
# shellcheck disable=SC2086
ff $six_tones -filter_complex "amerge=inputs=6,channelmap=channel_layout=5.1[a]" -map "[a]" \
   $OPUS -b:a 96k $COMMON opus_51.webm
# Vorbis 5.1: the same six tones; Vorbis 3.0 (L R C: three tones); and a
# tone in the centre channel alone.
# shellcheck disable=SC2086
ff $six_tones -filter_complex "amerge=inputs=6,channelmap=channel_layout=5.1[a]" -map "[a]" \
   $VORBIS $COMMON vorbis_51.webm
# shellcheck disable=SC2046
ff $(tone 300 48000 0.5) $(tone 400 48000 0.5) $(tone 500 48000 0.5) \
   -filter_complex "amerge=inputs=3,channelmap=channel_layout=3.0[a]" -map "[a]" \
   $VORBIS $COMMON vorbis_30.webm
ff $(tone 500 48000 0.5) -filter_complex "pan=5.1|FC=c0[a]" -map "[a]" $VORBIS $COMMON \
   centre_only_51.webm
ff $(tone 440 48000 0.513) $(tone 660 48000 0.513) \
   -filter_complex "[0:a][1:a]amerge=inputs=2[a]" -map "[a]" $OPUS -b:a 32k $COMMON opus_trimmed.webm
ff $(video 96x64 15 1) $(tone 440 48000 1) $COMMON vp9_opus_default.webm
# Opus in 2.5 ms packets (ffmpeg writes a pre-skip of one packet for them;
# the tests also give it longer ones). Their millisecond timestamps are
# rounded: 0, 3, 5, 8 ms ...
ff $(tone 440 48000 0.25) -map 0:a $OPUS -b:a 32k -frame_duration 2.5 $COMMON -ac 1 \
   opus_short_frames.webm
# Tracks labelled as scripts list them: language, name and default flag set
# (the second audio track's name is not ASCII).
ff $(video 32x32 10 0.5) $(tone 440 44100 0.5) $(tone 660 48000 0.5) -map 0:v -map 1:a -map 2:a \
   -c:v libvpx -b:v 50k -g 5 -deadline good -cpu-used 4 -c:a:0 libvorbis -q:a 0 -ac:a:0 1 \
   -c:a:1 libopus -b:a:1 16k -ac:a:1 2 $COMMON -metadata:s:a:0 language=eng \
   -metadata:s:a:0 title="Main mix" -metadata:s:a:1 language=fra \
   -metadata:s:a:1 title="Commentaire du réalisateur" -metadata:s:v:0 title=Picture \
   -disposition:v:0 0 -disposition:a:0 default -disposition:a:1 0 labelled_tracks.webm
# The fuzzers' Opus seed: tiny VP8 + Opus, with Cues.
ff $(video 32x32 10 0.5) $(tone 440 48000 0.5) -map 0:v -map 1:a -c:v libvpx -b:v 50k -g 5 \
   -deadline good -cpu-used 4 $OPUS -b:a 16k -ac 1 $COMMON ../fuzz/seeds/tiny_vp8_opus_cues.webm
ff $(video) $(tone 440) -map 0:v -map 1:a $VP8 $VORBIS $COMMON -f matroska matroska_doctype.mkv
ff $(video) -map 0:v $VP9 -pix_fmt yuv444p -profile:v 1 $COMMON vp9_444.webm
# The other chroma layouts and bit depths, at an odd size (65x49: the last
# chroma column and row cover one pixel). Scaled from 4:4:4, as testsrc2
# rounds odd sizes down for subsampled formats.
odd_video() {
  echo -f lavfi -i "testsrc2=size=65x49:rate=15:duration=0.6,format=yuv444p,scale=65:49,format=$1"
}
ff $(odd_video yuv422p) -map 0:v $VP9 -pix_fmt yuv422p -profile:v 1 $COMMON vp9_422.webm
ff $(odd_video yuv440p) -map 0:v $VP9 -pix_fmt yuv440p -profile:v 1 $COMMON vp9_440.webm
ff $(odd_video yuv420p10le) -map 0:v $VP9 -pix_fmt yuv420p10le -profile:v 2 $COMMON \
   vp9_420_10bit.webm
ff $(odd_video yuv444p12le) -map 0:v $VP9 -pix_fmt yuv444p12le -profile:v 3 $COMMON \
   vp9_444_12bit.webm
# AV1: with Opus (two key frames, 15 apart), and the other layouts and bit
# depths at the odd size above (4:4:4, 10-bit 4:2:0, 12-bit 4:2:2, 8-bit
# monochrome). No look-ahead: one picture per packet.
AV1="-c:v libaom-av1 -b:v 200k -g 15 -cpu-used 8 -lag-in-frames 0 -row-mt 0 -tiles 1x1"
ff $(video) $(tone 440 48000) -map 0:v -map 1:a $AV1 $OPUS -b:a 24k -ac 1 $COMMON av1_opus.webm
ff $(odd_video yuv444p) -map 0:v $AV1 -pix_fmt yuv444p $COMMON av1_444.webm
ff $(odd_video yuv420p10le) -map 0:v $AV1 -pix_fmt yuv420p10le $COMMON av1_420_10bit.webm
ff $(odd_video yuv422p12le) -map 0:v $AV1 -pix_fmt yuv422p12le $COMMON av1_422_12bit.webm
ff $(odd_video gray) -map 0:v $AV1 -pix_fmt gray $COMMON av1_mono.webm
# The fuzzers' AV1 seed: tiny AV1 + Opus, with Cues.
ff $(video 32x32 10 0.5) $(tone 440 48000 0.5) -map 0:v -map 1:a $AV1 -b:v 50k -g 5 \
   $OPUS -b:a 16k -ac 1 $COMMON ../fuzz/seeds/tiny_av1_opus_cues.webm
# 60 pictures a second without audio: timestamps 0, 17, 33, 50 ms ..., each
# picture one frame of a 60 Hz engine loop.
ff $(video 96x64 60 2) -map 0:v $VP9 $COMMON vp9_60fps.webm
# Two and four tile columns (log2 1 and 2: the most a width of 512 and of
# 1024 pixels takes), which decide the decoder's threading.
ff $(video 512x64) -map 0:v $VP9 -tile-columns 1 $COMMON vp9_tiles2.webm
ff $(video 1024x64) -map 0:v $VP9 -tile-columns 2 $COMMON vp9_tiles4.webm
# A new picture size at every key frame: eight sizes of twelve pictures
# each, encoded apart and joined without re-encoding.
for codec in vp8 vp9; do
  : >/tmp/fixture_sizes.txt
  for size in 96x64 112x80 128x96 144x96 160x112 176x128 192x128 208x144; do
    encoder=$VP8; [ $codec = vp9 ] && encoder=$VP9
    # shellcheck disable=SC2046,SC2086
    ff $(video $size 15 0.8) -map 0:v $encoder -b:v 40k $COMMON /tmp/fixture_$size.webm
    echo "file '/tmp/fixture_$size.webm'" >>/tmp/fixture_sizes.txt
  done
  ff -f concat -safe 0 -i /tmp/fixture_sizes.txt -c copy $COMMON ${codec}_sizes.webm
done
# Odd sizes (161x121) are made by tests/media/make_decoder_expected.sh, which
# scales from 4:4:4: testsrc2 itself rounds odd sizes down for 4:2:0.

# A WebVTT subtitle track beside video and audio.
cat >/tmp/fixture_subtitles.vtt <<'VTT'
WEBVTT

00:00:00.000 --> 00:00:00.800
first cue

00:00:01.000 --> 00:00:01.800
second cue
VTT
ff $(video) $(tone 440) -i /tmp/fixture_subtitles.vtt -map 0:v -map 1:a -map 2:s $VP8 $VORBIS \
   -c:s webvtt $COMMON with_subtitles.webm

# Muxed to a pipe: no Duration element and no Cues.
# shellcheck disable=SC2046
ffmpeg -hide_banner -loglevel error $(video) $(tone 440) -map 0:v -map 1:a $VP8 $VORBIS $COMMON \
   -f webm - >no_duration.webm

# Cues blanked out (turned into a Void element of the same size) in an
# otherwise complete file.
cp vp8_vorbis.webm no_cues.webm
python3 ./blank_cues.py no_cues.webm

ls -l ./*.webm ./*.mkv | awk '{s+=$5; print} END {print "total bytes:", s}'

# Added fixtures (derived from the files above; no re-encoding).
# An audio track whose SamplingFrequency has a fractional part (44100.75).
cp audio_only.webm fractional_rate.webm
python3 ./set_sampling_frequency.py fractional_rate.webm 44100.75
# An audio codec no decoder handles: vp8_opus.webm with its codec id renamed
# (A_OPUS to A_XOPS, the same length).
python3 - <<'PY'
data = open("vp8_opus.webm", "rb").read()
assert data.count(b"A_OPUS") == 1
open("unknown_audio_codec.webm", "wb").write(data.replace(b"A_OPUS", b"A_XOPS"))
PY
# A video codec no decoder handles: vp9_opus_default.webm with its codec id
# renamed (V_VP9 to V_XP9, the same length).
python3 - <<'PY'
data = open("vp9_opus_default.webm", "rb").read()
assert data.count(b"V_VP9") == 1
open("unknown_video_codec.webm", "wb").write(data.replace(b"V_VP9", b"V_XP9"))
PY
# An Opus track whose SamplingFrequency says 44100 (Opus decodes at 48 kHz).
cp opus_mono.webm opus_rate_44100.webm
python3 ./set_sampling_frequency.py opus_rate_44100.webm 44100
# A rate no wave-output device takes (500 kHz; the Vorbis stream is unchanged).
cp vp8_vorbis.webm rate_500k.webm
python3 ./set_sampling_frequency.py rate_500k.webm 500000
# One damaged picture (the 21st of 30) in an otherwise intact stream: its
# block keeps only its header (the rest turned into a Void element), or its
# frame is overwritten with bytes no decoder reads.
cp video_only.webm empty_block.webm
python3 ./damage_block.py empty_block.webm 1 20 empty
cp video_only.webm garbage_frame.webm
python3 ./damage_block.py garbage_frame.webm 1 20 garbage
# The fuzzers' seed with an empty block (the third picture's).
cp ../fuzz/seeds/tiny_vp8_opus_cues.webm ../fuzz/seeds/tiny_vp8_opus_empty_block.webm
python3 ./damage_block.py ../fuzz/seeds/tiny_vp8_opus_empty_block.webm 1 2 empty

# Nothing to play. The only track's TrackType damaged (5, no such type: the
# VP9 track lists as "other"); a WebVTT subtitle track alone; an audio track
# alone whose codec id no decoder knows (A_VORBIS renamed A_XORBIS).
cp vp9_420_10bit.webm damaged_track_type.webm
python3 ./set_track_type.py damaged_track_type.webm 5
ff -i /tmp/fixture_subtitles.vtt -c:s webvtt -fflags +bitexact -map_metadata -1 \
   subtitles_only.webm
python3 - <<'PY2'
data = open("audio_only.webm", "rb").read()
assert data.count(b"A_VORBIS") == 1
open("unknown_codec_only.webm", "wb").write(data.replace(b"A_VORBIS", b"A_XORBIS"))
PY2

# An audio track whose Channels element says 16000 (the Vorbis header: 1).
cp audio_only.webm channels_16000.webm
python3 ./set_channels.py channels_16000.webm 16000

# Expected packets, as ffmpeg's demuxer lists them in file order, one line
# per packet: track index, timestamp in ms, size in bytes, 1 when the block
# carries a BlockAdditional (alpha) else 0. (ffmpeg lists Opus packets less
# the track's CodecDelay.)
for f in vp8_vorbis vp9_alpha vp8_alpha with_subtitles two_audio_tracks no_cues vp8_opus; do
  ffprobe -v error -show_entries packet=stream_index,pts,size:packet_side_data=side_data_type \
    -of json "$f.webm" | python3 -c '
import json, sys
for p in json.load(sys.stdin)["packets"]:
    alpha = any(s.get("side_data_type") == "Matroska BlockAdditional" for s in p.get("side_data_list", []))
    print("%d,%d,%d,%d" % (p["stream_index"], int(p["pts"]), int(p["size"]), alpha))
' >"$f.packets"
done

# The three Vorbis header packets of the first audio track, for comparison
# with the setup blobs the parser delivers.
python3 ./split_vorbis_headers.py two_audio_tracks.webm two_audio_tracks

# The seek matrix: 64x48 test pictures at 15 fps for 3 s, no audio, in
# clusters of about 1 s (a cluster starts at the first picture more than
# 1000 ms after the one before: at 0, 1067 and 2133 ms), so most clusters do
# not begin with a key frame. Per codec two encodes: a key frame every second
# (keys1s) and a key frame at the start only (onekey); the clip whose size
# changes has a new size at each key frame (keys1s: three sizes of 1 s;
# keys1600ms: two sizes of 1.6 s). Each encode in three layouts that hold the
# same packets: Cues after the clusters (cues_end, ffmpeg's default), Cues
# before them (cues_front) and the Cues blanked out (no_cues).
SEEK_SRC="testsrc2=size=64x48:rate=15:duration=3"
SEEK_ALPHA_SRC="$SEEK_SRC,format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X*4+N*8,256)'"
SEEK_CLUSTERS="-cluster_time_limit 1000"
declare -A SEEK_CODEC=(
  [vp8]="-c:v libvpx -b:v 30k -deadline good -cpu-used 4"
  [vp9]="-c:v libvpx-vp9 -b:v 30k -deadline good -cpu-used 8 -row-mt 0"
  [vp9_alpha]="-c:v libvpx-vp9 -b:v 30k -deadline good -cpu-used 8 -row-mt 0 -pix_fmt yuva420p
               -metadata:s:v:0 alpha_mode=1"
  [av1]="-c:v libaom-av1 -b:v 30k -cpu-used 8 -lag-in-frames 0 -row-mt 0 -tiles 1x1"
)
declare -A SEEK_KEYS=([keys1s]="-g 15 -keyint_min 15" [onekey]="-g 1000 -keyint_min 1000")
seek_layouts() {  # name [option...]: from name_cues_end.webm, the front and no-Cues copies
  local name=$1
  shift
  # shellcheck disable=SC2086
  ff -i "${name}_cues_end.webm" -map 0 -c copy $SEEK_CLUSTERS -cues_to_front 1 $COMMON "$@" \
     "${name}_cues_front.webm"
  cp "${name}_cues_end.webm" "${name}_no_cues.webm"
  python3 ./blank_cues.py "${name}_no_cues.webm"
}
for codec in vp8 vp9 vp9_alpha av1; do
  source=$SEEK_SRC
  keep=()  # what -map_metadata -1 drops on the copies: the alpha flag
  [ $codec = vp9_alpha ] && source=$SEEK_ALPHA_SRC && keep=(-metadata:s:v:0 alpha_mode=1)
  for keys in keys1s onekey; do
    # shellcheck disable=SC2086
    ff -f lavfi -i "$source" -map 0:v ${SEEK_CODEC[$codec]} ${SEEK_KEYS[$keys]} $SEEK_CLUSTERS \
       $COMMON "seek_${codec}_${keys}_cues_end.webm"
    seek_layouts "seek_${codec}_${keys}" "${keep[@]}"
  done
done
seek_sizes() {  # name seconds size...: segments encoded apart, joined as they are
  local name=$1 seconds=$2 list=/tmp/fixture_seek_sizes.txt
  shift 2
  : >$list
  for size in "$@"; do
    # shellcheck disable=SC2086
    ff -f lavfi -i "testsrc2=size=$size:rate=15:duration=$seconds" -map 0:v ${SEEK_CODEC[vp9]} \
       -g 1000 -keyint_min 1000 $COMMON "/tmp/fixture_seek_$size.webm"
    echo "file '/tmp/fixture_seek_$size.webm'" >>$list
  done
  # shellcheck disable=SC2086
  ff -f concat -safe 0 -i $list -map 0 -c copy $SEEK_CLUSTERS $COMMON "${name}_cues_end.webm"
  seek_layouts "$name"
}
seek_sizes seek_vp9_sizes_keys1s 1 64x48 80x64 48x32
seek_sizes seek_vp9_sizes_keys1600ms 1.6 64x48 80x64
# Each file has the key frames, clusters and Cues its name says.
for f in seek_*.webm; do python3 ./check_seek_fixture.py "$f"; done
ls -l seek_*.webm | awk '{s+=$5} END {print "seek matrix bytes:", s}'

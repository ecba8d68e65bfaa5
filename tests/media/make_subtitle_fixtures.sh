#!/usr/bin/env bash
# Makes the subtitle fixtures with ffmpeg (WebM's WebVTT mapping) and
# mkvmerge (Matroska's S_TEXT/WEBVTT and S_TEXT/UTF8), and their references:
# expected/<fixture>.cues.json, one list of cues per subtitle track in the
# order get_tracks() numbers them, each {"start", "end", "id", "settings",
# "text"} with times in ns. The files are committed; run this only to change
# them.
#   tests/media/make_subtitle_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"
../../tools/install_deps.sh --media

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
SRC=subtitles  # the cue sources (WebVTT and SRT), committed beside this script
VP9="-c:v libvpx-vp9 -b:v 100k -g 15 -deadline good -cpu-used 8 -row-mt 0"
COMMON="-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1"

# VP9 + Opus + three WebVTT tracks as ffmpeg writes them (the cues copied, so
# that identifiers and settings are kept): English and French subtitles and
# the English cues again as descriptions (which ffmpeg writes as a track of
# TrackType metadata). Opus's codec delay makes ffmpeg shift every block by
# 7 ms. Then three edits: French cue 0 without BlockDuration (it lasts until
# cue 1), French cue 1 emptied, the last description without BlockDuration
# (it lasts until the end).
# shellcheck disable=SC2086
ff -f lavfi -i "testsrc2=size=64x48:rate=15:duration=4" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
   -i $SRC/eng.vtt -i $SRC/fra.vtt -i $SRC/eng.vtt \
   -map 0:v -map 1:a -map 2:s -map 3:s -map 4:s $VP9 -c:a libopus -b:a 24k -c:s copy \
   -metadata:s:s:0 language=eng -metadata:s:s:1 language=fra -metadata:s:s:2 language=eng \
   -disposition:s:2 descriptions $COMMON subtitles_webvtt.webm
cp subtitles_webvtt.webm /tmp/subtitles_webvtt_unedited.webm
python3 ./edit_subtitle_blocks.py subtitles_webvtt.webm no-duration 4 0
python3 ./edit_subtitle_blocks.py subtitles_webvtt.webm empty 4 1
python3 ./edit_subtitle_blocks.py subtitles_webvtt.webm no-duration 5 4

# A localised clip: VP9 + English and French dialogue (Opus, 440 and 660 Hz
# tones) + English and French WebVTT subtitles, each track with its language.
# shellcheck disable=SC2086
ff -f lavfi -i "testsrc2=size=64x48:rate=15:duration=4" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
   -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=4" \
   -i $SRC/eng.vtt -i $SRC/fra.vtt \
   -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s $VP9 -c:a libopus -b:a 24k -c:s webvtt \
   -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra \
   -metadata:s:s:0 language=eng -metadata:s:s:1 language=fra $COMMON languages.webm

# VP9 alone + the English cues as S_TEXT/WEBVTT (settings and identifier in
# BlockAdditions) + German plain text as S_TEXT/UTF8, by mkvmerge. mkvmerge
# writes WebVTT only into Matroska documents: the DocType is rewritten to
# "webm" (element positions unchanged).
# shellcheck disable=SC2086
ff -f lavfi -i "testsrc2=size=64x48:rate=15:duration=4" $VP9 $COMMON /tmp/subtitles_video.webm
mkvmerge -q -o /tmp/subtitles_matroska.mkv --no-date --disable-track-statistics-tags \
   /tmp/subtitles_video.webm --language 0:eng $SRC/eng.vtt --language 0:ger $SRC/ger.srt
cp /tmp/subtitles_matroska.mkv subtitles_matroska.webm
python3 ./edit_subtitle_blocks.py subtitles_matroska.webm doctype

# References: times from ffprobe's packet list (ms, the pictures' time base),
# texts from ffmpeg's WebVTT output, identifiers and settings from it too
# (WebM's mapping, copied). ffmpeg 5.1 has no S_TEXT/WEBVTT decoder: those
# texts are the packets' bytes as ffprobe reads them, as are the plain texts
# (whose CRLF line breaks a conversion would change), and identifiers and
# settings come from the source. The edited cues follow the rules instead:
# ffmpeg drops an empty packet and ends a cue without BlockDuration at its
# start.
python3 ./subtitle_reference.py /tmp/subtitles_webvtt_unedited.webm \
   --copy 0 --copy 1 --copy 2 \
   --edit "1:0:end=next" --edit "1:1:text=" --edit "2:4:end=duration" \
   >expected/subtitles_webvtt.cues.json
python3 ./subtitle_reference.py subtitles_matroska.webm --raw 0 --raw 1 --source 0=$SRC/eng.vtt \
   >expected/subtitles_matroska.cues.json

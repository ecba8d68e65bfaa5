#!/usr/bin/env python3
"""Prints the reference cues of a file's subtitle tracks as JSON: one list
per subtitle track in file order, each cue {"start", "end", "id",
"settings", "text"} with times in ns. Times come from ffprobe's packet list
(start and duration), texts from ffmpeg's WebVTT output of the track.

  subtitle_reference.py FILE [--copy K] [--source K=VTT] [--edit K:N:WHAT]...
    --copy K      track K is WebM's WebVTT mapping: ffmpeg copies it, with
                  identifiers and settings (otherwise it converts the text and
                  drops them)
    --raw K       track K's texts are its packets' bytes as ffprobe shows
                  them (a codec ffmpeg cannot convert, or plain text kept
                  with its CRLF line breaks)
    --source K=VTT  identifiers and settings of track K from a WebVTT source
    --edit K:N:WHAT cue N of track K as an edit of the file left it:
                  end=next (no BlockDuration: until cue N+1), end=duration
                  (no BlockDuration, the last: until the end), text= (emptied)
"""
import argparse
import json
import subprocess
import sys


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout.decode("utf-8")


def parse_webvtt(text):
    """(id, settings, text) of each cue of a WebVTT document."""
    cues = []
    for block in text.replace("\r\n", "\n").rstrip("\n").split("\n\n")[1:]:
        lines = block.split("\n")
        if not lines or not any("-->" in line for line in lines[:2]):
            continue
        ident = "" if "-->" in lines[0] else lines.pop(0)
        timing = lines.pop(0).split()
        cues.append((ident, " ".join(timing[3:]), "\n".join(lines)))
    return cues


def packet_bytes(dump):
    """The bytes of ffprobe's hex dump of a packet."""
    hex_digits = "".join(line[10:50].replace(" ", "") for line in dump.split("\n") if line)
    return bytes.fromhex(hex_digits).decode("utf-8")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--copy", type=int, action="append", default=[])
    parser.add_argument("--raw", type=int, action="append", default=[])
    parser.add_argument("--source", action="append", default=[])
    parser.add_argument("--edit", action="append", default=[])
    args = parser.parse_args()
    probe = json.loads(run("ffprobe", "-v", "error", "-show_entries",
                           "stream=index,codec_type:packet=stream_index,pts,duration,data:"
                           "format=duration", "-show_data", "-of", "json", args.file))
    streams = [s["index"] for s in probe["streams"] if s["codec_type"] == "subtitle"]
    sources = dict(s.split("=", 1) for s in args.source)
    duration = round(float(probe["format"]["duration"]) * 1e9)
    tracks = []
    for k, stream in enumerate(streams):
        packets = [p for p in probe["packets"] if p["stream_index"] == stream]
        codec = "copy" if k in args.copy else "webvtt"
        if k in args.raw:
            texts = [("", "", packet_bytes(p["data"])) for p in packets]
        else:
            texts = parse_webvtt(run("ffmpeg", "-v", "error", "-i", args.file, "-map",
                                     "0:s:%d" % k, "-c:s", codec, "-f", "webvtt", "-"))
        if str(k) in sources:
            source = parse_webvtt(open(sources[str(k)], encoding="utf-8").read())
            texts = [(s[0], s[1], t[2]) for s, t in zip(source, texts)]
        assert len(texts) == len(packets), (k, len(texts), len(packets))
        tracks.append([{"start": int(p["pts"]) * 1000000,
                        "end": (int(p["pts"]) + int(p["duration"])) * 1000000,
                        "id": t[0], "settings": t[1], "text": t[2]}
                       for p, t in zip(packets, texts)])
    for edit in args.edit:
        k, n, what = edit.split(":", 2)
        track, n = tracks[int(k)], int(n)
        if what == "end=next":
            track[n]["end"] = track[n + 1]["start"]
        elif what == "end=duration":
            track[n]["end"] = duration
        elif what == "text=":
            track[n]["text"] = ""
        else:
            sys.exit("unknown edit " + edit)
    json.dump(tracks, sys.stdout, indent=1, ensure_ascii=False, sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Rewrites the one-byte TrackType of the first TrackEntry of a WebM file in
place (element positions unchanged), as a damaged byte there would leave it.

  set_track_type.py FILE VALUE     VALUE: 0-255, e.g. 5 (no track type)
"""
import sys

TRACKS_ID = b"\x16\x54\xae\x6b"
TRACK_TYPE = b"\x83\x81"  # TrackType with a one-byte size of 1


def main(path, value):
    data = bytearray(open(path, "rb").read())
    tracks = data.find(TRACKS_ID)
    at = data.find(TRACK_TYPE, tracks)
    if tracks < 0 or at < 0:
        sys.exit("no one-byte TrackType after the Tracks element in " + path)
    data[at + 2] = int(value)
    open(path, "wb").write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

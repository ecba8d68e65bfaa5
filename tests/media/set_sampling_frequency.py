#!/usr/bin/env python3
"""Rewrites the first SamplingFrequency element (a float) of a WebM file in
place with another value, keeping the element's size."""
import struct
import sys

SAMPLING_FREQUENCY_ID = b"\xb5"


def main(path, value):
    data = bytearray(open(path, "rb").read())
    tracks = data.find(b"\x16\x54\xae\x6b")  # Tracks
    pos = data.find(SAMPLING_FREQUENCY_ID, tracks)
    while pos >= 0:
        size_byte = data[pos + 1]
        if size_byte in (0x84, 0x88):  # a 4- or 8-byte float
            size = size_byte & 0x0F
            packed = struct.pack(">f" if size == 4 else ">d", float(value))
            data[pos + 2:pos + 2 + size] = packed
            open(path, "wb").write(data)
            return
        pos = data.find(SAMPLING_FREQUENCY_ID, pos + 1)
    sys.exit("no SamplingFrequency element in " + path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

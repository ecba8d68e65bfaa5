#!/usr/bin/env python3
"""Turns the Cues element of a WebM file into a Void element of the same size,
so the file keeps its layout but has no Cues to seek with."""
import sys

CUES_ID = b"\x1c\x53\xbb\x6b"


def read_size(data, pos):
    first = data[pos]
    length = 1
    while length <= 8 and not first & (0x80 >> (length - 1)):
        length += 1
    value = first & ((0x80 >> (length - 1)) - 1)
    for b in data[pos + 1:pos + length]:
        value = (value << 8) | b
    return value, length


def main(path):
    data = bytearray(open(path, "rb").read())
    pos = data.rfind(CUES_ID)
    if pos < 0:
        sys.exit("no Cues element in " + path)
    size, length = read_size(data, pos + 4)
    total = 4 + length + size
    body = total - 9  # Void: 1-byte id and an 8-byte size
    data[pos:pos + 9] = b"\xec" + bytes([0x01]) + body.to_bytes(7, "big")
    open(path, "wb").write(data)


if __name__ == "__main__":
    main(sys.argv[1])

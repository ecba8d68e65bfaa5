#!/usr/bin/env python3
"""Writes the three Vorbis header packets of a WebM file's first Vorbis track
(its Xiph-laced CodecPrivate) to <stem>.vorbis.0, .1 and .2."""
import sys


def read_size(data, pos):
    first = data[pos]
    length = 1
    while not first & (0x80 >> (length - 1)):
        length += 1
    value = first & ((0x80 >> (length - 1)) - 1)
    for b in data[pos + 1:pos + length]:
        value = (value << 8) | b
    return value, length


def main(path, stem):
    data = open(path, "rb").read()
    codec = data.find(b"A_VORBIS")
    pos = data.find(b"\x63\xa2", codec)
    size, length = read_size(data, pos + 2)
    private = data[pos + 2 + length:pos + 2 + length + size]
    count = private[0] + 1
    sizes, p = [], 1
    for _ in range(count - 1):
        value = 0
        while True:
            value += private[p]
            p += 1
            if private[p - 1] != 255:
                break
        sizes.append(value)
    sizes.append(len(private) - p - sum(sizes))
    for i, n in enumerate(sizes):
        open("%s.vorbis.%d" % (stem, i), "wb").write(private[p:p + n])
        p += n


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

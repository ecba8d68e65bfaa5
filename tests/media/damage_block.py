#!/usr/bin/env python3
"""Damages one SimpleBlock of a WebM file in place, keeping every element
position (so the Cues stay valid).

  damage_block.py FILE TRACK N empty    the N-th block (0-based) of track
                                        number TRACK keeps only its 4-byte
                                        header; the rest of its bytes become a
                                        Void element
  damage_block.py FILE TRACK N garbage  the frame of that block is overwritten
                                        with bytes no decoder reads as a frame
"""
import sys

from ebml import BLOCK_HEADER, CLUSTER_ID, VOID_ID, read_vint, write_vint

SIMPLE_BLOCK_ID = 0xA3


def simple_blocks(data):
    """Yields (element position, size length, payload position, payload size)
    of every SimpleBlock in the clusters, in file order."""
    pos = data.find(CLUSTER_ID)
    while pos >= 0:
        size, size_length = read_vint(data, pos + 4)
        body = pos + 4 + size_length
        end = body + size
        child = body
        while child < end:
            ident = data[child]
            id_length = 1 if ident & 0x80 else 2 if ident & 0x40 else 3 if ident & 0x20 else 4
            child_size, child_size_length = read_vint(data, child + id_length)
            payload = child + id_length + child_size_length
            if id_length == 1 and ident == SIMPLE_BLOCK_ID:
                yield child, child_size_length, payload, child_size
            child = payload + child_size
        pos = data.find(CLUSTER_ID, end)


def find_block(data, track, n):
    seen = 0
    for block in simple_blocks(data):
        if data[block[2]] == 0x80 | track:
            if seen == n:
                return block
            seen += 1
    sys.exit("no block %d of track %d" % (n, track))


def main(path, track, n, how):
    data = bytearray(open(path, "rb").read())
    position, size_length, payload, size = find_block(data, int(track), int(n))
    if how == "empty":
        rest = size - BLOCK_HEADER
        void_size_length = 8
        assert rest >= 1 + void_size_length
        data[position + 1:payload] = write_vint(BLOCK_HEADER, size_length)
        void = payload + BLOCK_HEADER
        data[void] = VOID_ID
        data[void + 1:void + 1 + void_size_length] = write_vint(rest - 1 - void_size_length,
                                                               void_size_length)
    elif how == "garbage":
        frame = payload + BLOCK_HEADER
        data[frame:payload + size] = bytes([0xFF] * (size - BLOCK_HEADER))
    else:
        sys.exit("unknown damage: " + how)
    open(path, "wb").write(data)


if __name__ == "__main__":
    main(*sys.argv[1:5])

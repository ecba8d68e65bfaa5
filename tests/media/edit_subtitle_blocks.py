#!/usr/bin/env python3
"""Edits a Matroska or WebM file in place for the subtitle fixtures, keeping
every element position (so the SeekHead and the Cues stay valid).

  edit_subtitle_blocks.py FILE doctype          DocType "matroska" becomes
                                                "webm" (the freed bytes a Void
                                                element in the EBML header)
  edit_subtitle_blocks.py FILE empty TRACK N    the N-th block group (0-based)
                                                of track number TRACK loses
                                                its cue text (a Void element
                                                takes its bytes); a WebVTT
                                                block keeps its identifier
                                                and settings lines
  edit_subtitle_blocks.py FILE no-duration TRACK N
                                                that block group's
                                                BlockDuration becomes a Void
                                                element of the same size
"""
import sys

from ebml import BLOCK_HEADER, CLUSTER_ID, VOID_ID, read_vint, write_vint

BLOCK_GROUP_ID = 0xA0
BLOCK_ID = 0xA1
BLOCK_DURATION_ID = 0x9B


def id_length(first):
    return 1 if first & 0x80 else 2 if first & 0x40 else 3 if first & 0x20 else 4


def children(data, body, end):
    """Yields (element position, id, size length, payload position, payload size)."""
    child = body
    while child < end:
        n = id_length(data[child])
        ident = int.from_bytes(data[child:child + n], "big")
        size, size_length = read_vint(data, child + n)
        payload = child + n + size_length
        yield child, ident, size_length, payload, size
        child = payload + size


def block_groups(data):
    """Yields the payload position and size of every BlockGroup in file order."""
    pos = data.find(CLUSTER_ID)
    while pos >= 0:
        size, size_length = read_vint(data, pos + 4)
        body = pos + 4 + size_length
        for _, ident, _, payload, child_size in children(data, body, body + size):
            if ident == BLOCK_GROUP_ID:
                yield payload, child_size
        pos = data.find(CLUSTER_ID, body + size)


def find_group(data, track, n):
    seen = 0
    for payload, size in block_groups(data):
        elements = {e[1]: e for e in children(data, payload, payload + size)}
        block = elements.get(BLOCK_ID)
        if block is not None and data[block[3]] == 0x80 | track:
            if seen == n:
                return elements
            seen += 1
    sys.exit("no block group %d of track %d" % (n, track))


def void(data, at, total):
    """A Void element filling exactly `total` bytes (at least 2) at `at`."""
    size_length = 1 if total - 2 < 127 else 8
    assert total >= 1 + size_length
    data[at] = VOID_ID
    data[at + 1:at + 1 + size_length] = write_vint(total - 1 - size_length, size_length)


def empty_text(data, elements):
    position, _, size_length, payload, size = elements[BLOCK_ID]
    frame = bytes(data[payload + BLOCK_HEADER:payload + size])
    keep = BLOCK_HEADER
    if frame.count(b"\n") >= 2:  # WebVTT in WebM: identifier and settings lines stay
        keep += frame.index(b"\n", frame.index(b"\n") + 1) + 1
    freed = size - keep
    assert size_length == 1 and freed >= 2, "text too short to free"
    data[position + 1] = write_vint(keep, 1)[0]
    void(data, payload + keep, freed)


def drop_duration(data, elements):
    position, _, size_length, payload, size = elements[BLOCK_DURATION_ID]
    data[position] = VOID_ID  # the same one-byte id length, size and position


def main(path, how, *where):
    data = bytearray(open(path, "rb").read())
    if how == "doctype":
        at = data.find(b"\x42\x82\x88matroska")
        assert at >= 0, "no DocType matroska"
        data[at + 2:at + 11] = b"\x84webm" + b"\xec\x82\x00\x00"
    else:
        elements = find_group(data, int(where[0]), int(where[1]))
        {"empty": empty_text, "no-duration": drop_duration}[how](data, elements)
    open(path, "wb").write(data)


if __name__ == "__main__":
    main(*sys.argv[1:])

#!/usr/bin/env python3
"""Checks that a seek matrix fixture has what its name says, and fails loudly
otherwise:

    python3 check_seek_fixture.py seek_<codec>_<keys>_<layout>.webm

<keys>: keys1s (a key frame every second), onekey (one at the start) or
keys1600ms (one every 1.6 s); <layout>: cues_end (Cues after the last
cluster), cues_front (before the first) or no_cues (none). Key frames and
picture sizes come from ffprobe; clusters (timecode, whether the first block
is a key frame) and the Cues' place from the file's top-level elements.
Every file has clusters of at most about 1 s, and at least one that does not
begin with a key frame."""
import json
import re
import subprocess
import sys

CLUSTER, CUES, TIMECODE = 0x1F43B675, 0x1C53BB6B, 0xE7
SIMPLE_BLOCK, BLOCK_GROUP, BLOCK, REFERENCE_BLOCK = 0xA3, 0xA0, 0xA1, 0xFB
KEY_TIMES = {"keys1s": [0, 1000, 2000], "onekey": [0], "keys1600ms": [0, 1600]}


def vint(data, pos, keep_marker):
    first, length = data[pos], 1
    while not first & (0x80 >> (length - 1)):
        length += 1
    value = first if keep_marker else first & (0xFF >> length)
    for b in data[pos + 1:pos + length]:
        value = (value << 8) | b
    return value, pos + length


def children(data, begin, end):
    """(id, position, body, body end) of the elements in data[begin:end]."""
    pos = begin
    while pos < end:
        element, at = vint(data, pos, True)
        size, body = vint(data, at, False)
        yield element, pos, body, body + size
        pos = body + size


def is_key(data, element, body, end):
    """A SimpleBlock's key flag; a BlockGroup without ReferenceBlock."""
    if element == BLOCK_GROUP:
        return all(part != REFERENCE_BLOCK for part, _, _, _ in children(data, body, end))
    _, flags_at = vint(data, body, False)  # past the track number, then a 2-byte time
    return bool(data[flags_at + 2] & 0x80)


def layout(path):
    """The segment's clusters as (timecode, first block is key) and the
    positions of its first cluster, last cluster and Cues (None: none)."""
    data = open(path, "rb").read()
    _, _, _, header_end = next(children(data, 0, len(data)))
    _, _, segment, segment_end = next(children(data, header_end, len(data)))
    clusters, cluster_pos, cues = [], [], None
    for element, pos, body, end in children(data, segment, segment_end):
        if element == CUES:
            cues = pos
        if element != CLUSTER:
            continue
        timecode, key = None, None
        for part, _, part_body, part_end in children(data, body, end):
            if part == TIMECODE:
                timecode = int.from_bytes(data[part_body:part_end], "big")
            if key is None and part in (SIMPLE_BLOCK, BLOCK_GROUP):
                key = is_key(data, part, part_body, part_end)
        clusters.append((timecode, key))
        cluster_pos.append(pos)
    return clusters, cluster_pos[0], cluster_pos[-1], cues


def probe(path):
    """Per picture (pts in ms, key, width, height) from ffprobe's decode."""
    out = subprocess.check_output(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "frame=best_effort_timestamp,key_frame,width,height", "-of", "json", path])
    return [(int(f["best_effort_timestamp"]), f["key_frame"] == 1, f["width"], f["height"])
            for f in json.loads(out)["frames"]]


def fail(path, message):
    sys.exit("%s: %s" % (path, message))


def main(path):
    match = re.search(r"_(keys1s|onekey|keys1600ms)_(cues_end|cues_front|no_cues)\.webm$", path)
    if not match:
        fail(path, "not a seek matrix name")
    keys, place = match.groups()
    pictures = probe(path)
    tags = json.loads(subprocess.check_output(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream_tags",
         "-of", "json", path]))["streams"][0].get("tags", {})
    if ("alpha" in path) != (tags.get("ALPHA_MODE") == "1"):
        fail(path, "alpha mode %s" % tags.get("ALPHA_MODE"))
    key_times = [t for t, key, _, _ in pictures if key]
    if key_times != KEY_TIMES[keys]:
        fail(path, "key frames at %s, not %s" % (key_times, KEY_TIMES[keys]))
    for (t, key, w, h), (_, _, w0, h0) in zip(pictures[1:], pictures):
        if (w, h) != (w0, h0) and not key:
            fail(path, "the size changes at %d ms, not at a key frame" % t)
    if ("sizes" in path) != (len({(w, h) for _, _, w, h in pictures}) > 1):
        fail(path, "the picture size changes only in the sizes clips")
    clusters, first, last, cues = layout(path)
    times = [t for t, _ in clusters] + [pictures[-1][0]]
    if len(clusters) < 3 or max(b - a for a, b in zip(times, times[1:])) > 1100:
        fail(path, "clusters at %s ms: not about 1 s each" % times[:-1])
    if all(key for _, key in clusters[1:]):
        fail(path, "every cluster begins with a key frame")
    where = "none" if cues is None else ("front" if cues < first else
                                         "end" if cues > last else "between clusters")
    if where != {"cues_end": "end", "cues_front": "front", "no_cues": "none"}[place]:
        fail(path, "Cues: %s" % where)
    print("%s: %d pictures, key frames at %s ms, clusters at %s ms (first block key: %s), Cues %s"
          % (path, len(pictures), key_times, times[:-1], [k for _, k in clusters], where))


if __name__ == "__main__":
    main(sys.argv[1])

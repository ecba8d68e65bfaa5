#!/usr/bin/env python3
"""Rewrites the Channels element of the first Audio element of a WebM file in
place with a two-byte value (up to 65535), keeping the Audio element's size:
its 8-byte SamplingFrequency becomes a 4-byte float of the same value and a
Void element takes the bytes left over."""
import struct
import sys

AUDIO_ID = b"\xe1"
CHANNELS = b"\x9f\x81"
FREQUENCY = b"\xb5\x88"


def main(path, channels):
    data = bytearray(open(path, "rb").read())
    tracks = data.find(b"\x16\x54\xae\x6b")  # Tracks
    audio = data.find(AUDIO_ID, tracks)
    size = data[audio + 1] & 0x7F
    body = bytes(data[audio + 2:audio + 2 + size])
    ch, fr = body.find(CHANNELS), body.find(FREQUENCY)
    if ch < 0 or fr < 0:
        sys.exit("no 1-byte Channels and 8-byte SamplingFrequency in " + path)
    rate = struct.unpack(">d", body[fr + 2:fr + 10])[0]
    rest = body.replace(body[ch:ch + 3], b"", 1)
    rest = rest.replace(rest[rest.find(FREQUENCY):rest.find(FREQUENCY) + 10], b"", 1)
    new = (b"\x9f\x82" + struct.pack(">H", int(channels)) + b"\xb5\x84" +
           struct.pack(">f", rate) + rest + b"\xec\x81\x00")
    assert len(new) == size
    data[audio + 2:audio + 2 + size] = new
    open(path, "wb").write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

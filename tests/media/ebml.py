"""What the fixture editors share of EBML: element ids and variable-size
integers, read and written in place."""

CLUSTER_ID = b"\x1f\x43\xb6\x75"
VOID_ID = 0xEC
BLOCK_HEADER = 4  # track number (one byte), timecode (two), flags (one)


def read_vint(data, pos):
    """Returns (value, length) of the EBML variable-size integer at pos."""
    first = data[pos]
    length = 1
    while length <= 8 and not first & (0x80 >> (length - 1)):
        length += 1
    value = first & (0xFF >> length)
    for i in range(1, length):
        value = (value << 8) | data[pos + i]
    return value, length


def write_vint(value, length):
    """value as an EBML size of exactly `length` bytes."""
    return (value | (1 << (7 * length))).to_bytes(length, "big")

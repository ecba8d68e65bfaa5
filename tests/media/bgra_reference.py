"""The expected BGRA pictures of a fixture, computed from ffmpeg's raw planes
with a plain re-implementation of the player's colour conversion (limited
range BT.601 in 16.16 fixed point), independent of the module's code.

    python3 bgra_reference.py WIDTH HEIGHT PIX_FMT PLANES.yuv PTS.txt
    python3 bgra_reference.py --planes WIDTH HEIGHT PIX_FMT PLANES.yuv

PIX_FMT is one of ffmpeg's planar formats yuv420p, yuv422p, yuv440p,
yuv444p (each also with alpha: yuva...) or gray, 8 bits or with a bit depth
of 10 or 12 (e.g. yuv420p10le); PLANES.yuv holds the pictures one after
another as ffmpeg's rawvideo writes them (Y, U, V, then A; subsampled chroma
planes of ceil(width / 2) columns or ceil(height / 2) rows; samples of more
than 8 bits as 16-bit little-endian words); PTS.txt one presentation time in
milliseconds per picture, or for a stream whose picture size changes (decoded
with ffmpeg's -autoscale 0) "time,width,height" per picture, the size
overriding WIDTH and HEIGHT. Prints per picture its index, time, size, the
CRC-32 of its BGRA bytes (rows packed, 4 bytes per pixel) and the mean R, G,
B and A in 0..1.

Samples of more than 8 bits are first rounded to 8: for bit depth b,
v8 = min(255, (v + 2^(b - 9)) >> (b - 8)). A pixel (x, y) takes the chroma
sample (x >> sx, y >> sy) of its layout (sx, sy: 1 where the chroma is
subsampled); gray pictures have neutral chroma (128).

With --planes, prints per picture the CRC-32 of the 8-bit planes the module
hands to its conversion instead: Y; U and V at 4:2:0 for 4:2:0 and gray
(gray: all 128), else at 4:4:4 (4:2:2 and 4:4:0 chroma repeated over the
pixels it covers); A."""
import re
import sys
import zlib

# 1.164, 2.018, 0.391, 0.813 and 1.596, times 65536, truncated.
LUMA, BLUE_U, GREEN_U, GREEN_V, RED_V = 76283, 132251, 25624, 53280, 104595

SHIFTS = {"420": (1, 1), "422": (1, 0), "440": (0, 1), "444": (0, 0)}


def clamp(value):
    return 0 if value < 0 else (255 if value > 255 else value)


def to_bgr(y, cb, cr):
    """One pixel's (B, G, R); Python's >> on negative ints is arithmetic."""
    luma = (y - 16) * LUMA
    u, v = cb - 128, cr - 128
    return (clamp((luma + BLUE_U * u + 32768) >> 16),
            clamp((luma - GREEN_U * u - GREEN_V * v + 32768) >> 16),
            clamp((luma + RED_V * v + 32768) >> 16))


class Format(object):
    """Layout of one of ffmpeg's planar pixel formats."""

    def __init__(self, pix_fmt):
        match = re.match(r"^(yuva|yuv|gray)(420|422|440|444)?p?(\d+)?(le)?$", pix_fmt)
        if not match or (match.group(1) != "gray") != (match.group(2) is not None):
            raise SystemExit("unknown pixel format " + pix_fmt)
        self.gray = match.group(1) == "gray"
        self.alpha = match.group(1) == "yuva"
        self.sx, self.sy = SHIFTS[match.group(2) or "444"]
        self.depth = int(match.group(3) or 8)
        self.bytes = 1 if self.depth == 8 else 2

    def sizes(self, width, height):
        """Samples per plane: Y, U, V [, A]."""
        if self.gray:
            return [width * height]
        chroma = ((width + self.sx) >> self.sx) * ((height + self.sy) >> self.sy)
        return [width * height, chroma, chroma] + ([width * height] if self.alpha else [])

    def reduce(self, data):
        """8-bit samples of a plane's bytes."""
        if self.bytes == 1:
            return bytearray(data)
        shift = self.depth - 8
        words = (data[i] | (data[i + 1] << 8) for i in range(0, len(data), 2))
        return bytearray(min(255, (v + (1 << (shift - 1))) >> shift) for v in words)


def read_pictures(fmt, width, height, path, dimensions=None):
    """Per picture its 8-bit (Y, U or None, V or None, A or None) planes;
    `dimensions`: each picture's (width, height), else all of one size."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if dimensions is None:
        frame = sum(fmt.sizes(width, height)) * fmt.bytes
        dimensions = [(width, height)] * (len(data) // frame)
    pictures, pos = [], 0
    for w, h in dimensions:
        planes = []
        for size in fmt.sizes(w, h):
            planes.append(fmt.reduce(data[pos:pos + size * fmt.bytes]))
            pos += size * fmt.bytes
        planes += [None] * (4 - len(planes))
        if not fmt.alpha:
            planes[3] = None
        pictures.append(planes)
    if pos != len(data):
        raise SystemExit("%d pictures do not fill %d bytes of planes" % (len(pictures), len(data)))
    return pictures


def convert(width, height, fmt, planes):
    """BGRA bytes of one picture from its 8-bit planes."""
    y_plane, u_plane, v_plane, a_plane = planes
    chroma_width = (width + fmt.sx) >> fmt.sx
    out = bytearray(width * height * 4)
    pos = 0
    for row in range(height):
        chroma_row = (row >> fmt.sy) * chroma_width
        for col in range(width):
            if fmt.gray:
                cb = cr = 128
            else:
                c = chroma_row + (col >> fmt.sx)
                cb, cr = u_plane[c], v_plane[c]
            b, g, r = to_bgr(y_plane[row * width + col], cb, cr)
            a = a_plane[row * width + col] if a_plane is not None else 255
            out[pos:pos + 4] = bytearray((b, g, r, a))
            pos += 4
    return out


def frame_planes(width, height, fmt, planes):
    """The module's 8-bit planes: Y, U, V at 4:2:0 or 4:4:4 [, A]."""
    y_plane, u_plane, v_plane, a_plane = planes
    subsampled = fmt.gray or (fmt.sx, fmt.sy) == (1, 1)
    shift = 1 if subsampled else 0
    cw, ch = (width + shift) >> shift, (height + shift) >> shift
    if fmt.gray:
        u_out = v_out = bytearray([128] * (cw * ch))
    elif subsampled:
        u_out, v_out = u_plane, v_plane
    else:
        source_width = (width + fmt.sx) >> fmt.sx
        index = [(row >> fmt.sy) * source_width + (col >> fmt.sx)
                 for row in range(height) for col in range(width)]
        u_out = bytearray(u_plane[i] for i in index)
        v_out = bytearray(v_plane[i] for i in index)
    return [y_plane, u_out, v_out] + ([a_plane] if a_plane is not None else [])


def means(bgra, count):
    """(R, G, B, A) means in 0..1."""
    b, g, r, a = (sum(bgra[i::4]) for i in range(4))
    return tuple(s / 255.0 / count for s in (r, g, b, a))


def crc(data):
    return "%08x" % (zlib.crc32(bytes(data)) & 0xffffffff)


def print_planes(width, height, pix_fmt, planes_path):
    width, height, fmt = int(width), int(height), Format(pix_fmt)
    print("# index width height crc32 of Y U V [A]; from ffmpeg's libvpx decode, "
          "as 8-bit planes by tests/media/bgra_reference.py")
    for index, planes in enumerate(read_pictures(fmt, width, height, planes_path)):
        crcs = [crc(p) for p in frame_planes(width, height, fmt, planes)]
        print(index, width, height, " ".join(crcs))


def main(width, height, pix_fmt, planes_path, pts_path):
    width, height, fmt = int(width), int(height), Format(pix_fmt)
    with open(pts_path) as f:
        rows = [[int(v) for v in line.split(",")] for line in f if line.strip()]
    times = [row[0] for row in rows]
    dimensions = [(row[1], row[2]) if len(row) == 3 else (width, height) for row in rows]
    pictures = read_pictures(fmt, width, height, planes_path, dimensions)
    print("# index pts_ms width height crc32_of_bgra mean_r mean_g mean_b mean_a; "
          "from ffmpeg's libvpx decode, converted by tests/media/bgra_reference.py")
    for index, (planes, (w, h)) in enumerate(zip(pictures, dimensions)):
        bgra = convert(w, h, fmt, planes)
        print("%d %d %d %d %s %s" % (index, times[index], w, h, crc(bgra),
                                     " ".join("%.9f" % m for m in means(bgra, w * h))))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--planes"]:
        print_planes(*sys.argv[2:])
    else:
        main(*sys.argv[1:])

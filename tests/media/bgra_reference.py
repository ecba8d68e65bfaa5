"""The expected BGRA pictures of a fixture, computed from ffmpeg's raw planes
with a plain re-implementation of the player's colour conversion (limited
range BT.601 in 16.16 fixed point), independent of the module's code.

    python3 bgra_reference.py WIDTH HEIGHT PIX_FMT PLANES.yuv PTS.txt

PIX_FMT is yuv420p, yuva420p, yuv444p or yuva444p; PLANES.yuv holds the
pictures one after another as ffmpeg's rawvideo writes them (Y, U, V, then A;
4:2:0 chroma planes of ceil(width / 2) x ceil(height / 2)); PTS.txt one
presentation time in milliseconds per picture. Prints per picture its index,
time, size, the CRC-32 of its BGRA bytes (rows packed, 4 bytes per pixel) and
the mean R, G, B and A in 0..1."""
import sys
import zlib

# 1.164, 2.018, 0.391, 0.813 and 1.596, times 65536, truncated.
LUMA, BLUE_U, GREEN_U, GREEN_V, RED_V = 76283, 132251, 25624, 53280, 104595


def clamp(value):
    return 0 if value < 0 else (255 if value > 255 else value)


def to_bgr(y, cb, cr):
    """One pixel's (B, G, R); Python's >> on negative ints is arithmetic."""
    luma = (y - 16) * LUMA
    u, v = cb - 128, cr - 128
    return (clamp((luma + BLUE_U * u + 32768) >> 16),
            clamp((luma - GREEN_U * u - GREEN_V * v + 32768) >> 16),
            clamp((luma + RED_V * v + 32768) >> 16))


def convert(width, height, subsampled, planes):
    """BGRA bytes of one picture from its (Y, U, V, A or None) planes. In
    4:2:0 the pixel (x, y) takes the chroma sample (x // 2, y // 2)."""
    y_plane, u_plane, v_plane, a_plane = planes
    chroma_width = (width + 1) // 2 if subsampled else width
    out = bytearray(width * height * 4)
    pos = 0
    for row in range(height):
        chroma_row = (row // 2 if subsampled else row) * chroma_width
        for col in range(width):
            c = chroma_row + (col // 2 if subsampled else col)
            b, g, r = to_bgr(y_plane[row * width + col], u_plane[c], v_plane[c])
            a = a_plane[row * width + col] if a_plane is not None else 255
            out[pos:pos + 4] = bytearray((b, g, r, a))
            pos += 4
    return out


def means(bgra, count):
    """(R, G, B, A) means in 0..1."""
    b, g, r, a = (sum(bgra[i::4]) for i in range(4))
    return tuple(s / 255.0 / count for s in (r, g, b, a))


def main(width, height, pix_fmt, planes_path, pts_path):
    width, height = int(width), int(height)
    subsampled = pix_fmt in ("yuv420p", "yuva420p")
    alpha = pix_fmt.startswith("yuva")
    cw, ch = ((width + 1) // 2, (height + 1) // 2) if subsampled else (width, height)
    sizes = [width * height, cw * ch, cw * ch] + ([width * height] if alpha else [])
    with open(planes_path, "rb") as f:
        data = bytearray(f.read())
    with open(pts_path) as f:
        times = [int(line) for line in f if line.strip()]
    frame = sum(sizes)
    count = len(data) // frame
    if count != len(times):
        raise SystemExit("%d pictures but %d times" % (count, len(times)))
    print("# index pts_ms width height crc32_of_bgra mean_r mean_g mean_b mean_a; "
          "from ffmpeg's libvpx decode, converted by tests/media/bgra_reference.py")
    for index in range(count):
        pos, planes = index * frame, []
        for size in sizes:
            planes.append(data[pos:pos + size])
            pos += size
        if not alpha:
            planes.append(None)
        bgra = convert(width, height, subsampled, planes)
        crc = zlib.crc32(bytes(bgra)) & 0xffffffff
        print("%d %d %d %d %08x %s" % (index, times[index], width, height, crc,
                                       " ".join("%.9f" % m for m in means(bgra, width * height))))


if __name__ == "__main__":
    main(*sys.argv[1:])

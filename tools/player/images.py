"""PNG output with zlib and struct only: single pictures (RGBA) and the
contact sheet (pictures over a checkerboard with their times in a small
built-in digit font). Pixels come in as the texture's BGRA rows."""
import struct
import zlib


def bgra_to_rgba(pixels):
    src = bytearray(pixels)
    out = bytearray(len(src))
    out[0::4] = src[2::4]
    out[1::4] = src[1::4]
    out[2::4] = src[0::4]
    out[3::4] = src[3::4]
    return out


def _chunk(kind, data):
    body = kind + bytes(data)
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)


def png_bytes(width, height, rgba_or_rgb, channels=4):
    """A PNG of 8-bit RGBA (channels 4) or RGB (channels 3) rows, filter 0."""
    stride = width * channels
    data = bytes(rgba_or_rgb)
    rows = b"".join(b"\0" + data[y * stride:(y + 1) * stride] for y in range(height))
    color_type = 6 if channels == 4 else 2
    header = struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) +
            _chunk(b"IDAT", zlib.compress(rows, 6)) + _chunk(b"IEND", b""))


def write_png(path, width, height, pixels, channels=4):
    with open(path, "wb") as f:
        f.write(png_bytes(width, height, pixels, channels))


def read_png(path):
    """(width, height, channels, pixel bytes) of a PNG this module wrote
    (8-bit RGB or RGBA, any of the five row filters)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file: %s" % path)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, color_type = header[:4]
    if depth != 8 or color_type not in (2, 6):
        raise ValueError("unsupported PNG: depth %d, colour type %d" % (depth, color_type))
    channels = 4 if color_type == 6 else 3
    raw = bytearray(zlib.decompress(idat))
    stride = width * channels
    out = bytearray(stride * height)
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = raw[start + 1:start + 1 + stride]
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + ((left + up) >> 1)) & 255
            elif kind == 4:
                corner = previous[i - channels] if i >= channels else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                row[i] = (row[i] + pred) & 255
        out[y * stride:(y + 1) * stride] = row
        previous = row
    return width, height, channels, bytes(out)


# 3 x 5 glyphs, one string of 15 bits per character, rows top to bottom.
_GLYPHS = {
    "0": "111101101101111", "1": "010110010010111", "2": "111001111100111",
    "3": "111001111001111", "4": "101101111001001", "5": "111100111001111",
    "6": "111100111101111", "7": "111001001001001", "8": "111101111101111",
    "9": "111101111001111", ".": "000000000000010", "s": "000011110011110",
    ":": "000010000010000", "-": "000000111000000", " ": "000000000000000",
}


def draw_text(canvas, canvas_width, x, y, text, scale=2, color=(255, 255, 255)):
    """Draws `text` into RGB `canvas` rows with its top left corner at (x, y)."""
    for index, char in enumerate(text):
        glyph = _GLYPHS.get(char, _GLYPHS[" "])
        left = x + index * 4 * scale
        for bit, on in enumerate(glyph):
            if on != "1":
                continue
            gx, gy = left + (bit % 3) * scale, y + (bit // 3) * scale
            for dy in range(scale):
                for dx in range(scale):
                    pos = ((gy + dy) * canvas_width + gx + dx) * 3
                    canvas[pos:pos + 3] = bytearray(color)


def _cell_pixels(width, height, bgra, step, square):
    """RGB rows of a BGRA picture taken every `step` pixels, over a checkerboard."""
    src = bytearray(bgra)
    out_width, out_height = (width + step - 1) // step, (height + step - 1) // step
    out = bytearray(out_width * out_height * 3)
    pos = 0
    for oy in range(out_height):
        row = oy * step * width * 4
        for ox in range(out_width):
            p = row + ox * step * 4
            alpha = src[p + 3]
            light = ((ox // square) + (oy // square)) % 2 == 0
            back = 204 if light else 140
            if alpha == 255:
                out[pos], out[pos + 1], out[pos + 2] = src[p + 2], src[p + 1], src[p]
            else:
                rest = (255 - alpha) * back
                out[pos] = (src[p + 2] * alpha + rest + 127) // 255
                out[pos + 1] = (src[p + 1] * alpha + rest + 127) // 255
                out[pos + 2] = (src[p] * alpha + rest + 127) // 255
            pos += 3
    return out_width, out_height, out


def contact_sheet(path, width, height, pictures, columns=4, max_cell_width=320):
    """Writes the grid of `pictures` (list of (media time s, BGRA bytes) in
    order, or None for a cell that got no picture) as an RGB PNG, each cell
    labelled with its time."""
    step = max(1, (width + max_cell_width - 1) // max_cell_width)
    cell_w, cell_h = (width + step - 1) // step, (height + step - 1) // step
    label_h, gap = 14, 4
    rows = (len(pictures) + columns - 1) // columns
    sheet_w = columns * (cell_w + gap) + gap
    sheet_h = rows * (cell_h + label_h + gap) + gap
    sheet = bytearray(b"\x20" * (sheet_w * sheet_h * 3))
    for index, picture in enumerate(pictures):
        if picture is None:
            continue
        seconds, bgra = picture
        x0 = gap + (index % columns) * (cell_w + gap)
        y0 = gap + (index // columns) * (cell_h + label_h + gap)
        _, _, cell = _cell_pixels(width, height, bgra, step, max(2, 8 // step))
        for y in range(cell_h):
            dst = ((y0 + y) * sheet_w + x0) * 3
            sheet[dst:dst + cell_w * 3] = cell[y * cell_w * 3:(y + 1) * cell_w * 3]
        draw_text(sheet, sheet_w, x0 + 2, y0 + cell_h + 2, "%.3fs" % seconds)
    write_png(path, sheet_w, sheet_h, sheet, channels=3)

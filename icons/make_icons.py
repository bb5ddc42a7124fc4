#!/usr/bin/env python3
"""Draws the application icon, a sticky note with a folded corner and two lines of writing,
and writes the PNG files and the Windows icon group beside this script.

Standard library only. Each size is drawn on its own from distance fields (not scaled down from
a large image), so the small sizes stay crisp. The output is deterministic: running the script
again gives the same bytes.

    python3 icons/make_icons.py
"""

import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent

# The note, in a unit square with y pointing down.
NOTE = (0.10, 0.10, 0.90, 0.90)  # left, top, right, bottom
CORNER_RADIUS = 0.13
FOLD = 0.24  # how far the bottom-right corner is folded over
LINES = ((0.25, 0.36, 0.75), (0.25, 0.52, 0.58))  # (x from, y, x to)
LINE_RADIUS = 0.038

OUTLINE = (0xC9, 0x93, 0x12)
PAPER_TOP = (0xFF, 0xEC, 0x8E)
PAPER_BOTTOM = (0xFF, 0xD1, 0x3C)
FLAP = (0xF0, 0xB4, 0x2A)
INK = (0x86, 0x63, 0x10)
SHADOW = (0x3A, 0x2A, 0x00)

SQRT2 = math.sqrt(2.0)


def rounded_rect(x, y, rect, radius):
    left, top, right, bottom = rect
    cx, cy = (left + right) / 2, (top + bottom) / 2
    qx = abs(x - cx) - (right - left) / 2 + radius
    qy = abs(y - cy) - (bottom - top) / 2 + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def fold_line(x, y):
    """Signed distance to the fold: positive beyond it (the folded-away corner)."""
    return (x + y - (NOTE[2] + NOTE[3] - FOLD)) / SQRT2


def note(x, y):
    return max(rounded_rect(x, y, NOTE, CORNER_RADIUS), fold_line(x, y))


def flap(x, y):
    """The folded-over corner: a right triangle lying on the note."""
    return max(NOTE[2] - FOLD - x, NOTE[3] - FOLD - y, fold_line(x, y))


def capsule(x, y, x0, y0, x1, radius):
    t = min(max((x - x0) / (x1 - x0), 0.0), 1.0)
    return math.hypot(x - (x0 + t * (x1 - x0)), y - y0) - radius


def coverage(distance, size):
    """Anti-aliased coverage of a shape for a pixel, from its distance in unit-square terms."""
    return min(max(0.5 - distance * size, 0.0), 1.0)


def mix(a, b, t):
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def render(size):
    """RGBA rows, top row first, 8 bits per channel, straight (not premultiplied) alpha."""
    stroke = max(0.9, size * 0.022) / size
    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) / size
        for i in range(size):
            x = (i + 0.5) / size
            # Premultiplied colour and alpha, painted back to front.
            r = g = b = a = 0.0

            def over(color, alpha):
                nonlocal r, g, b, a
                if alpha <= 0.0:
                    return
                r = color[0] * alpha + r * (1 - alpha)
                g = color[1] * alpha + g * (1 - alpha)
                b = color[2] * alpha + b * (1 - alpha)
                a = alpha + a * (1 - alpha)

            # A soft shadow below the note.
            d = note(x, y - 0.03)
            over(SHADOW, 0.22 * min(max(0.5 - d / 0.05, 0.0), 1.0))

            d_note = note(x, y)
            over(OUTLINE, coverage(d_note, size))
            paper = mix(PAPER_TOP, PAPER_BOTTOM, (y - NOTE[1]) / (NOTE[3] - NOTE[1]))
            over(paper, coverage(d_note + stroke, size))

            for x0, y0, x1 in LINES:
                over(INK, 0.9 * coverage(capsule(x, y, x0, y0, x1, LINE_RADIUS), size))

            d_flap = flap(x, y)
            over(OUTLINE, coverage(d_flap, size))
            over(FLAP, coverage(d_flap + stroke, size))

            if a > 0:
                row += bytes((round(r / a), round(g / a), round(b / a), round(a * 255)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An icon group of PNG images: (size, png bytes) in the order given."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    drawn = {}

    def image(size):
        if size not in drawn:
            drawn[size] = png(render(size), size)
        return drawn[size]

    (HERE / "32x32.png").write_bytes(image(32))
    (HERE / "128x128.png").write_bytes(image(128))
    (HERE / "128x128@2x.png").write_bytes(image(256))
    (HERE / "icon.ico").write_bytes(ico([(s, image(s)) for s in (16, 24, 32, 48, 64, 256)]))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes gloCurs.cur, the player's pointer: a white arrow with a dark rim and a soft blue
glow, 32 x 32 pixels with an alpha channel, its hotspot on the arrow's tip.

Run from anywhere: python3 cursors/make_cursor.py
"""

import math
import os
import struct

SIZE = 32
HOTSPOT = (2, 2)
# The arrow's outline, clockwise from the tip, in pixel units.
ARROW = [(2, 2), (2, 24), (7.5, 19), (11.5, 28), (15, 26.5), (11, 18), (18.5, 18)]
RIM = 1.2     # the dark rim's width inside the outline
GLOW = 4.0    # how far the glow reaches outside the outline
SAMPLES = 4   # sub-samples per pixel side


def inside(x, y):
    crossings = 0
    for (x0, y0), (x1, y1) in zip(ARROW, ARROW[1:] + ARROW[:1]):
        if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            crossings += 1
    return crossings % 2 == 1


def edge_distance(x, y):
    best = math.inf
    for (x0, y0), (x1, y1) in zip(ARROW, ARROW[1:] + ARROW[:1]):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(x - x0 - t * dx, y - y0 - t * dy))
    return best


def pixel(px, py):
    """Straight (not premultiplied) RGBA of one pixel, averaged over its sub-samples."""
    total = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            d = edge_distance(x, y)
            if inside(x, y):
                colour = (24, 32, 48) if d < RIM else (255, 255, 255)
                alpha = 1.0
            elif d < GLOW:
                colour = (90, 170, 255)
                alpha = 0.55 * (1.0 - d / GLOW) ** 2
            else:
                continue
            for i in range(3):
                total[i] += colour[i] * alpha
            total[3] += alpha
    n = SAMPLES * SAMPLES
    a = total[3] / n
    if a == 0:
        return 0, 0, 0, 0
    return tuple(round(c / total[3]) for c in total[:3]) + (round(255 * a),)


def cursor_file():
    rows = []
    mask_rows = []
    for y in reversed(range(SIZE)):  # bitmap rows are stored bottom-up
        row = bytearray()
        mask = 0
        for x in range(SIZE):
            r, g, b, a = pixel(x, y)
            row += bytes((b, g, r, a))
            mask = (mask << 1) | (1 if a == 0 else 0)
        rows.append(bytes(row))
        mask_rows.append(struct.pack(">I", mask))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0, 0, 0, 0, 0, 0)
    image = header + b"".join(rows) + b"".join(mask_rows)
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, HOTSPOT[0], HOTSPOT[1], len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gloCurs.cur")
    with open(out, "wb") as f:
        f.write(cursor_file())

#!/usr/bin/env python3
"""Writes the preset gradient pictures of the bot generator: colour strips 94 pixels wide and
16 high (the engine's picture size) that a bot without a gradient of its own takes by its
gradient value, value 2 the first file in name order (Gradient-02), value 3 the next, and so
on. Each strip runs through its colour stops from left to right (the engine picks a column
from a part's growth and a random row), and its rows darken slightly from the top, so that
parts of one column differ a little.

The files are plain uncompressed TIFF pictures with four 8-bit samples (red, green, blue and
an unassociated alpha that is always opaque), little-endian.

Run from this folder; the output is committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH = 94
HEIGHT = 16

# name: colour stops (red, green, blue), spread evenly across the strip
PRESETS = {
    "Gradient-02": [(0x1F, 0x4E, 0xA8), (0x2E, 0xB8, 0xC4), (0xF2, 0xE8, 0x6D)],  # sea to sand
    "Gradient-03": [(0x8C, 0x1C, 0x13), (0xE8, 0x6A, 0x17), (0xFF, 0xD2, 0x4A)],  # ember
    "Gradient-04": [(0x24, 0x5E, 0x1E), (0x7C, 0xB3, 0x42), (0xE6, 0xEE, 0x9C)],  # leaf
    "Gradient-05": [(0x4A, 0x14, 0x8C), (0xC2, 0x18, 0x5B), (0xFF, 0x98, 0x00)],  # dusk
    "Gradient-06": [(0x60, 0x60, 0x68), (0xC0, 0xC4, 0xCC), (0xFF, 0xFF, 0xFF)],  # steel
    "Gradient-07": [(0xE5, 0x39, 0x35), (0xFD, 0xD8, 0x35), (0x43, 0xA0, 0x47),
                    (0x1E, 0x88, 0xE5), (0x8E, 0x24, 0xAA)],                        # rainbow
}


def colour_at(stops, x):
    """The colour of column x: a straight blend between the two stops around it."""
    t = x / (WIDTH - 1) * (len(stops) - 1)
    i = min(int(t), len(stops) - 2)
    f = t - i
    a, b = stops[i], stops[i + 1]
    return tuple(round(a[k] + (b[k] - a[k]) * f) for k in range(3))


def pixels(stops):
    out = bytearray()
    for y in range(HEIGHT):
        shade = 1.0 - 0.15 * y / (HEIGHT - 1)
        for x in range(WIDTH):
            r, g, b = colour_at(stops, x)
            out += bytes((round(r * shade), round(g * shade), round(b * shade), 255))
    return bytes(out)


def tiff(data):
    """A little-endian baseline TIFF of one strip: header, the pixels, the bits-per-sample
    array, then the directory."""
    header = 8
    bits_at = header + len(data)
    ifd_at = bits_at + 8
    entries = [
        (256, 3, 1, WIDTH),          # image width
        (257, 3, 1, HEIGHT),         # image length
        (258, 3, 4, bits_at),        # bits per sample: 8, 8, 8, 8
        (259, 3, 1, 1),              # no compression
        (262, 3, 1, 2),              # RGB
        (273, 4, 1, header),         # strip offset
        (277, 3, 1, 4),              # samples per pixel
        (278, 3, 1, HEIGHT),         # rows per strip
        (279, 4, 1, len(data)),      # strip byte count
        (284, 3, 1, 1),              # chunky
        (338, 3, 1, 2),              # extra sample: unassociated alpha
    ]
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd_at))
    out += data
    out += struct.pack("<4H", 8, 8, 8, 8)
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if kind == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0)
    return bytes(out)


def main():
    for name, stops in PRESETS.items():
        with open(os.path.join(HERE, name + ".tif"), "wb") as out:
            out.write(tiff(pixels(stops)))


if __name__ == "__main__":
    main()

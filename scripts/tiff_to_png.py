#!/usr/bin/env python3
"""Converts the player's frame images (little-endian TIFF, 8-bit RGBA, deflate, PackBits, LZW
or uncompressed strips, straight or associated alpha) to PNG with straight alpha, or laid over a background
colour when asked. Used by the script that
makes the README's gizmo pictures; needs nothing beyond Python's standard library.

    tiff_to_png.py IN.tif OUT.png [--over RRGGBB]
"""
import struct
import sys
import zlib

TYPE_SIZES = {1: 1, 3: 2, 4: 4, 5: 8}


def read_tags(data):
    if data[:4] != b"II*\x00":
        raise ValueError("not a little-endian TIFF file")
    offset = struct.unpack_from("<I", data, 4)[0]
    count = struct.unpack_from("<H", data, offset)[0]
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", data, offset + 2 + 12 * i)
        size = TYPE_SIZES.get(kind, 1) * n
        raw = data[offset + 10 + 12 * i: offset + 14 + 12 * i] if size <= 4 else \
            data[value: value + size]
        if kind == 3:
            tags[tag] = list(struct.unpack_from(f"<{n}H", raw))
        elif kind == 4:
            tags[tag] = list(struct.unpack_from(f"<{n}I", raw))
        else:
            tags[tag] = raw
    return tags


def lzw_decode(data):
    out = bytearray()
    table = [bytes([i]) for i in range(256)] + [b"", b""]
    width, bits, pos, previous = 9, 0, 0, None
    total = len(data) * 8
    while pos + width <= total:
        byte = pos >> 3
        chunk = int.from_bytes(data[byte: byte + 3].ljust(3, b"\0"), "big")
        code = (chunk >> (24 - width - (pos & 7))) & ((1 << width) - 1)
        pos += width
        if code == 256:
            table = table[:258]
            width, previous = 9, None
            continue
        if code == 257:
            break
        if previous is None:
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            table.append(previous + entry[:1])
        else:
            entry = previous + previous[:1]
            table.append(entry)
        out += entry
        previous = entry
        if len(table) + 1 >= (1 << width) and width < 12:
            width += 1
    return bytes(out)


def packbits_decode(data):
    out = bytearray()
    pos = 0
    while pos < len(data):
        n = data[pos]
        pos += 1
        if n < 128:
            out += data[pos: pos + n + 1]
            pos += n + 1
        elif n > 128:
            out += data[pos: pos + 1] * (257 - n)
            pos += 1
    return bytes(out)


DECODERS = {1: bytes, 5: lzw_decode, 8: zlib.decompress, 32773: packbits_decode,
            32946: zlib.decompress}


def read_rgba(path):
    with open(path, "rb") as f:
        data = f.read()
    tags = read_tags(data)
    width, height = tags[256][0], tags[257][0]
    compression = tags.get(259, [1])[0]
    predictor = tags.get(317, [1])[0]
    channels = tags.get(277, [1])[0]
    if channels != 4 or tags.get(258, [8])[0] != 8:
        raise ValueError(f"{path}: only 8-bit RGBA frames are read")
    if compression not in DECODERS:
        raise ValueError(f"{path}: compression {compression} is not read")
    pixels = bytearray()
    for start, length in zip(tags[273], tags[279]):
        pixels += DECODERS[compression](data[start: start + length])
    row = width * 4
    if predictor == 2:
        for y in range(height):
            base = y * row
            for x in range(4, row):
                pixels[base + x] = (pixels[base + x] + pixels[base + x - 4]) & 0xFF
    pixels = pixels[: row * height]
    if tags.get(338, [0])[0] == 1:
        # Associated alpha: the colours were multiplied by it.
        for i in range(0, len(pixels), 4):
            a = pixels[i + 3]
            for k in range(3):
                pixels[i + k] = min(255, (pixels[i + k] * 255 + a // 2) // a) if a else 0
    return width, height, bytes(pixels)


def write_png(path, width, height, rgba, over=None):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        line = rgba[y * width * 4: (y + 1) * width * 4]
        if over is None:
            rows += line
            continue
        for x in range(width):
            r, g, b, a = line[4 * x: 4 * x + 4]
            rows += bytes(((c * a + k * (255 - a)) // 255) for c, k in zip((r, g, b), over))
            rows.append(255)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main(argv):
    if len(argv) not in (3, 5) or (len(argv) == 5 and argv[3] != "--over"):
        sys.exit(__doc__)
    over = None
    if len(argv) == 5:
        value = int(argv[4], 16)
        over = ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)
    width, height, rgba = read_rgba(argv[1])
    write_png(argv[2], width, height, rgba, over)


if __name__ == "__main__":
    main(sys.argv)

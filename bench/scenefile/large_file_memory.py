#!/usr/bin/env python3
"""Peak memory of the tools on valid files near the 256 MiB read limit.

Makes two files and runs the tools on each under GNU time, printing exit status, wall time
and peak resident memory beside the file's size: a file read once should cost about its own
size, not twice that.

  block.kvr     a native part block of a few spheres whose records are followed by about
                200 MB of further bytes (a block keeps the bytes after its records)
  texture.kvr   a scene of one sphere and one texture whose picture is 6000 x 6000 raw
                words (144 MB, about 197 MB of base64 text)

usage: bench/scenefile/large_file_memory.py [--build DIR]
  --build   the build folder holding tools/ (default build/release)
"""

import argparse
import base64
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "modeller"))
from script_scale import run  # noqa: E402  (one way of taking a tool's figures)


def sphere_record(index):
    """An 84-byte sphere record of radius 1 at (index % 1000, index / 1000, 0)."""
    record = bytearray(84)
    struct.pack_into("<3f", record, 0, float(index % 1000) * 3, float(index // 1000) * 3, 0.0)
    struct.pack_into("<i", record, 28, 1)  # sphere
    struct.pack_into("<i", record, 36, 1)  # one parameter
    struct.pack_into("<i", record, 40, index)
    struct.pack_into("<I", record, 56, 0x808080)
    struct.pack_into("<f", record, 80, 1.0)
    return bytes(record)


def write_block(path, count, trailing_bytes):
    records = b"".join(sphere_record(i) for i in range(count))
    header = struct.pack("<HHIII4B", 3, 0xFFFF, count, len(records), 0, 0xC0, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(header)
        out.write(records)
        pad = b"\0" * (1 << 20)
        for _ in range(trailing_bytes >> 20):
            out.write(pad)


def f32(value):
    return base64.b64encode(struct.pack("<f", value)).decode("ascii")


def write_texture_scene(path, size):
    zero = f32(0.0)
    with open(path, "w", newline="") as out:
        out.write('<?xml version="1.0" encoding="ISO-8859-1"?>\r\n<KVXMLFile version="2.1">\r\n'
                  '<View_0>\r\n<KVR version="3" numGroups="1" flags="192">\r\n'
                  f'<Obj o="1" f="0" g="1" c="16777215" n="1" e="0" px="{zero}" py="{zero}" '
                  f'pz="{zero}" rx="{zero}" ry="{zero}" rz="{zero}" gi="0" ti="0" tb="0">'
                  f'<P>{f32(20.0)}</P></Obj>\r\n</KVR>\r\n</View_0>\r\n<Textures>\r\n'
                  '<KV_TEXTURE version="1.0">\r\n<Name>big</Name>\r\n<Type>0</Type>\r\n'
                  '<Image>\r\n<iForceAlpha>0</iForceAlpha>\r\n'
                  f'<ImgBuf Width="{size}" Height="{size}">')
        row = struct.pack("<I", 0xFF804020) * size
        # Whole rows of 3 words, so every line of base64 stands alone.
        chunk = row * 3
        text = base64.b64encode(chunk).decode("ascii")
        lines = "\r\n".join(text[i:i + 76] for i in range(0, len(text), 76)) + "\r\n"
        for _ in range(size // 3):
            out.write(lines)
        out.write("</ImgBuf>\r\n</Image>\r\n</KV_TEXTURE>\r\n</Textures>\r\n</KVXMLFile>\r\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    args = parser.parse_args()
    tools = os.path.join(os.path.abspath(args.build), "tools")
    geomdump = os.path.join(tools, "geomdump")
    scenedump = os.path.join(tools, "scenedump")
    scenecopy = os.path.join(tools, "scenecopy")
    modeller_run = os.path.join(tools, "modeller-run", "modeller-run")
    with tempfile.TemporaryDirectory() as work:
        block = os.path.join(work, "block.kvr")
        write_block(block, 5, 200 << 20)
        texture = os.path.join(work, "texture.kvr")
        write_texture_scene(texture, 6000)
        script = os.path.join(work, "select.script")
        with open(script, "w") as out:
            out.write("KVSelectAll\n")
        runs = [("block.kvr", "geomdump", [geomdump, block]),
                ("block.kvr", "modeller-run --scene", [modeller_run, "--scene", block, script]),
                ("texture.kvr", "scenedump", [scenedump, texture]),
                ("texture.kvr", "scenecopy", [scenecopy, texture, os.path.join(work, "out.kvr")]),
                ("texture.kvr", "modeller-run --scene",
                 [modeller_run, "--scene", texture, script])]
        print("file          MB  tool                   exit  seconds  peak MB")
        for name, tool, argv in runs:
            size = os.path.getsize(os.path.join(work, name)) / 1e6
            status, seconds, peak, last = run(argv, work)
            print(f"{name:<11} {size:>4.0f}  {tool:<21} {status:>4} {seconds:>8.2f} {peak:>8.1f}"
                  + (f"  {last}" if status != 0 else ""))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes a copy of a gizmo scene with N extra copies of one of its boxes spread over the deck.

    tools/extra_boxes.py gizmos/game.kvp 1000 OUT.kvp [--box ID]

The copies keep the box's shape, size, colour and tilt, join the default group with no game
settings, take fresh part ids after the scene's highest, and stand on a jittered grid over the
deck (the box with id 2 in the bundled game), one placement for a given count every time.
"""
import argparse
import base64
import math
import random
import re
import struct
import sys


def f32(text):
    return struct.unpack("<f", base64.b64decode(text))[0]


def b64(value):
    return base64.b64encode(struct.pack("<f", value)).decode()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("scene")
    ap.add_argument("count", type=int)
    ap.add_argument("out")
    ap.add_argument("--box", type=int, default=15, help="part id of the box to copy")
    ap.add_argument("--deck", type=int, default=2, help="part id of the deck")
    a = ap.parse_args()
    if a.count < 0:
        sys.exit(f"extra_boxes: the count {a.count} is below 0")
    try:
        with open(a.scene, encoding="latin-1", newline="") as f:
            text = f.read()
    except OSError as e:
        sys.exit(f"{a.scene}: cannot be read: {e.strerror}")
    objs = {int(re.search(r' g="(\d+)"', m.group(0)).group(1)): m
            for m in re.finditer(r"<Obj [^>]*>.*?</Obj>", text, re.S)}
    if a.box not in objs or a.deck not in objs:
        sys.exit(f"{a.scene}: no part with id {a.box if a.box not in objs else a.deck}")
    box = objs[a.box].group(0)
    deck = objs[a.deck].group(0)
    attr = lambda s, k: re.search(rf' {k}="([^"]*)"', s).group(1)
    dsize = [f32(p) for p in re.findall(r"<P>([^<]*)</P>", deck)]
    dx, dy, dz, drx = (f32(attr(deck, k)) for k in ("px", "py", "pz", "rx"))
    bsize = [f32(p) for p in re.findall(r"<P>([^<]*)</P>", box)]
    # Deck's top face along its tilt about x; copies stand on it, half their height up.
    lift = dsize[1] / 2 + bsize[1] / 2
    rng = random.Random(a.count)
    side = max(1, math.ceil(math.sqrt(a.count)))
    copies = []
    next_id = max(objs) + 1
    for i in range(a.count):
        u = ((i % side) + rng.uniform(0.1, 0.9)) / side - 0.5
        w = ((i // side) + rng.uniform(0.1, 0.9)) / side - 0.5
        lx, lz = u * dsize[0], w * dsize[2]
        x = dx + lx
        y = dy + lift * math.cos(drx) + lz * math.sin(-drx)
        z = dz + lz * math.cos(drx) - lift * math.sin(-drx)
        c = box
        c = re.sub(r' g="\d+"', f' g="{next_id + i}"', c, count=1)
        c = re.sub(r' gi="\d+"', ' gi="0"', c)
        c = re.sub(r" t='[^']*'| t=\"[^\"]*\"", ' t=""', c, count=1)
        for k, v in (("px", x), ("py", y), ("pz", z), ("ry", rng.uniform(-math.pi, math.pi))):
            c = re.sub(rf' {k}="[^"]*"', f' {k}="{b64(v)}"', c, count=1)
        copies.append(c)
    at = text.find("</KVR>")
    if at < 0:
        sys.exit(f"{a.scene}: no object list (</KVR>) to add the copies to")
    try:
        with open(a.out, "w", encoding="latin-1", newline="") as out:
            out.write(text[:at] + "\n".join(copies) + ("\n" if copies else "") + text[at:])
    except OSError as e:
        sys.exit(f"{a.out}: cannot be written: {e.strerror}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks, through render as a process, that the id picture paints the scene's background where
the shaded frame does: each scene is rendered twice at the same size, as the shaded frame and
with --picture ids. The pixels no part covers (alpha 0) must be the same in both, and in the id
picture each must hold the colour the shaded frame shows at most of them (its flat background;
the rest are its stars), with alpha 0 too.

    id_picture_background.py RENDER WORK SCENE...

Prints one line a scene; exit status 0 when every scene agrees, 1 otherwise.
"""
import os
import subprocess
import sys
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.dont_write_bytecode = True
from tiff_to_png import read_rgba  # noqa: E402

SIZE = "160x120"


def render(tool, scene, picture, out):
    subprocess.run([tool, "--scene", scene, "--size", SIZE, "--picture", picture, "--out", out],
                   check=True, stdout=subprocess.DEVNULL)
    return read_rgba(out)


def compare(tool, work, scene):
    """The first background pixel where the pictures differ, as text, or None."""
    name = os.path.splitext(os.path.basename(scene))[0]
    width, height, frame = render(tool, scene, "shaded", os.path.join(work, name + "_shaded.tif"))
    ids_width, ids_height, ids = render(tool, scene, "ids", os.path.join(work, name + "_ids.tif"))
    if (ids_width, ids_height) != (width, height):
        return f"the id picture is {ids_width}x{ids_height}, the frame {width}x{height}"
    uncovered = [i for i in range(0, width * height * 4, 4) if frame[i + 3] == 0]
    if not uncovered:
        return "the frame shows no background to compare"
    flat, count = Counter(frame[i: i + 4] for i in uncovered).most_common(1)[0]
    if 2 * count < len(uncovered):
        return f"no colour holds most of the frame's {len(uncovered)} background pixels"
    for i in range(0, width * height * 4, 4):
        if (ids[i + 3] == 0) != (frame[i + 3] == 0) or (ids[i + 3] == 0 and ids[i: i + 4] != flat):
            x, y = (i // 4) % width, (i // 4) // width
            return (f"pixel {x},{y}: frame #{frame[i: i + 4].hex()} (background "
                    f"#{flat.hex()}), id picture #{ids[i: i + 4].hex()}")
    return None


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    tool, work, scenes = argv[1], argv[2], argv[3:]
    os.makedirs(work, exist_ok=True)
    failed = False
    for scene in scenes:
        fault = compare(tool, work, scene)
        print(f"{os.path.basename(scene)}: {fault or 'the background agrees'}")
        failed = failed or fault is not None
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

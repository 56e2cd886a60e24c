#!/usr/bin/env python3
"""Checks, through the programs as processes, that the tools show every bundled gizmo whole in
their frames of the default size: render's picture (640 x 480) and modeller-run's frame
(320 x 240) of each gizmo keep that size, and no pixel of the frame's outermost two rows and
columns holds anything of the gizmo (a gizmo cut by the frame's edge leaves its parts there).

  whole_gizmos.py RENDER MODELLER_RUN GIZMOS_FOLDER WORK

Prints one line a program and gizmo; exit status 0 when every check holds, 1 otherwise.
"""
import glob
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
sys.dont_write_bytecode = True
from tiff_to_png import read_rgba  # noqa: E402

# The pixels at the frame's edges that a gizmo seen whole leaves clear.
EDGE = 2


def edge_pixels(width, height, rgba):
    """The pixels within EDGE of the frame's edges that are not the background (alpha 0)."""
    count = 0
    for y in range(height):
        near_row = y < EDGE or y >= height - EDGE
        for x in range(width):
            if near_row or x < EDGE or x >= width - EDGE:
                if rgba[(y * width + x) * 4 + 3] != 0:
                    count += 1
    return count


def frames(render, modeller_run, gizmo, work):
    """Each tool's picture of gizmo at its default size: (name, size, path of the TIFF)."""
    path = os.path.join(work, "render.tif")
    subprocess.run([render, "--scene", gizmo, "--out", path], check=True,
                   stdout=subprocess.DEVNULL)
    yield "render", (640, 480), path
    script = os.path.join(work, "nothing.script")
    with open(script, "w") as f:
        f.write("# nothing: the frame shows the gizmo as it was loaded\n")
    path = os.path.join(work, "modeller.tif")
    subprocess.run([modeller_run, "--scene", gizmo, "--frame", path, script], check=True,
                   stdout=subprocess.DEVNULL)
    yield "modeller-run", (320, 240), path


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    render, modeller_run, folder, work = argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    gizmos = sorted(glob.glob(os.path.join(folder, "*.kvp")))
    if not gizmos:
        sys.exit(f"no gizmo in {folder}")
    failures = 0
    for gizmo in gizmos:
        name = os.path.splitext(os.path.basename(gizmo))[0]
        own = os.path.join(work, name)
        os.makedirs(own)
        for tool, size, path in frames(render, modeller_run, gizmo, own):
            width, height, rgba = read_rgba(path)
            drawn = sum(1 for i in range(3, len(rgba), 4) if rgba[i] != 0)
            at_edge = edge_pixels(width, height, rgba)
            good = (width, height) == size and drawn > 0 and at_edge == 0
            failures += 0 if good else 1
            print(f"{'ok  ' if good else 'FAIL'} {tool} {name}: {width} x {height}, "
                  f"{drawn} pixels drawn, {at_edge} at the edges")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

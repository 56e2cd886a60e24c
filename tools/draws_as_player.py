#!/usr/bin/env python3
"""Checks, through the programs as processes, that the tools draw the parts of a gizmo that the
player draws and leave out the ones it hides: the far pose of a flipper, which the player shows
only by moving there.

The bundled sculpture is copied with its ring's far pose (the "Ring far" group) painted magenta,
a colour nothing else of the scene has; the player's own headless first frame, render --scene
and modeller-run's frame of it must hold no magenta pixel. Then the copy's ring is made a plain
part (both of its groups' texts emptied, so that the ring no longer moves and its far pose is
an ordinary part): every program draws it where the far pose stood, and each frame must hold
magenta, which shows that each frame takes in the place where a drawn far pose would be seen.

  draws_as_player.py PLAYER RENDER MODELLER_RUN SCULPTURE WORK

Prints one line a program and case; exit status 0 when every check holds, 1 otherwise.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
sys.dont_write_bytecode = True
from tiff_to_png import read_rgba  # noqa: E402

MAGENTA = 0xFF00FF
SIZE = "640x480"


def magenta_pixels(path):
    """Opaque pixels whose red and blue stand well above their green: the magenta part lit,
    shaded or fogged."""
    width, height, rgba = read_rgba(path)
    count = 0
    for i in range(0, width * height * 4, 4):
        r, g, b, a = rgba[i: i + 4]
        if a > 0 and r > 60 and b > 60 and 3 * g < min(r, b):
            count += 1
    return count


def painted(text, plain):
    """The sculpture with the far pose of its ring painted magenta; with plain, the ring's two
    groups carry no text, so that both rings are ordinary parts."""
    names = re.findall(r'<Group name="([^"]*)"', text)
    far = names.index("Ring far")  # its objects' "gi"; the default group is 0
    text, count = re.subn(rf'(<Obj [^>]*?)c="\d+"([^>]*gi="{far}")',
                          rf'\1c="{MAGENTA}"\2', text)
    if count != 1:
        raise SystemExit(f"the sculpture has {count} far poses of its ring, not 1")
    if plain:
        for name in ("Ring", "Ring far"):
            text, count = re.subn(rf"<Group name=\"{name}\" parms='[^']*'/>",
                                  f'<Group name="{name}" parms=""/>', text)
            if count != 1:
                raise SystemExit(f"the sculpture has no group {name}")
    return text


def frames(player, render, modeller_run, scene, work):
    """Each program's picture of scene: (name, path of the TIFF)."""
    out = os.path.join(work, "player")
    os.makedirs(out)
    subprocess.run([player, scene, "--headless", "--frames", "1", "--out", out, "--mute"],
                   check=True, stdout=subprocess.DEVNULL)
    shots = sorted(glob.glob(os.path.join(out, "*.tif")))
    if not shots:
        raise SystemExit(f"the player wrote no frame in {out}")
    yield "player", shots[0]
    path = os.path.join(work, "render.tif")
    subprocess.run([render, "--scene", scene, "--size", SIZE, "--out", path], check=True,
                   stdout=subprocess.DEVNULL)
    yield "render", path
    script = os.path.join(work, "nothing.script")
    with open(script, "w") as f:
        f.write("# nothing: the frame shows the gizmo as it was loaded\n")
    path = os.path.join(work, "modeller.tif")
    run = subprocess.run([modeller_run, "--scene", scene, "--size", SIZE, "--frame", path, script],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    if run.stderr:
        raise SystemExit(f"modeller-run said: {run.stderr}")
    yield "modeller-run", path


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    player, render, modeller_run, sculpture, work = argv[1:]
    with open(sculpture, encoding="latin-1", newline="") as f:
        text = f.read()
    shutil.rmtree(work, ignore_errors=True)
    failures = 0
    for plain in (False, True):
        case = "plain ring" if plain else "far pose"
        folder = os.path.join(work, case.replace(" ", "_"))
        os.makedirs(folder)
        scene = os.path.join(folder, "sculpture.kvp")
        with open(scene, "w", encoding="latin-1", newline="") as f:
            f.write(painted(text, plain))
        for name, path in frames(player, render, modeller_run, scene, folder):
            seen = magenta_pixels(path)
            good = seen > 0 if plain else seen == 0
            failures += 0 if good else 1
            print(f"{'ok  ' if good else 'FAIL'} {case}: {name} shows {seen} magenta pixels"
                  f" ({'some' if plain else 'none'} expected)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

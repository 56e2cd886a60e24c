#!/usr/bin/env python3
"""Writes the bundled bot gizmo, sprout.kvp, from the bot file of ours sprout.kvtd (which it
writes too): a still gizmo (no game) whose bot is grown by the program itself.

The bot has four rules on its working row, each run on every step: the part moves out
along x and along z, swings up and down in y as a triangle wave over the steps, and its turns
rise, which place each part further along the gradient (violet, crimson, orange). Its
mirror mask 3 adds two copies, reflected in x and in z, so one growth makes three arms; it
is grown at two seed positions, one above and behind the other, so six arms in all. Its
duct value 1 turns each arm into one duct (joints along the arm, a flange at each joint and
a cap at its start), and it colours its parts from preset gradient 5 (the dusk strip of
shapes/make_gradients.py).

The scene (a plinth under the bot, a camera, two lights and the bot with its seed points) is
written aside and handed to botgrow --regen, the modeller's own regeneration, which grows
the bot into it and saves the gizmo. Usage, from this folder, after a build:

    python3 make_sprout.py [BOTGROW]    (default ../build/dev/tools/botgrow)

The output is committed.
"""
import base64
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The folder is copied beside the player as it is: no compiled modules are left in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from gizmo_xml import SCALE, f32, obj, vec  # noqa: E402

ROWS = ["bt", "vt", "yt", "ft", "deltaVa", "deltaVb", "freqVa", "freqVb"]
STEPS = 16
SEEDS = [(0.0, 0.0, 0.0), (0.0, 28.0, 30.0)]
# Turns (register 10) added a step, in thousandths: the part's place along the gradient, whose
# 94 columns span 0 to 32 turns. The ducts' pieces start at steps 1, 5 and 9, so 3.5 turns a
# step shows the whole gradient along each duct; from step 9 on the parts take its last column.
TURNS = 3500.0


def floats(values):
    return base64.b64encode(struct.pack("<%df" % len(values), *values)).decode("ascii")


def rule(table, j, target, operation, a, b=0.0, freq=1000.0):
    """Element j: drive target by operation from source 1 (the step), run on every step."""
    table["bt"][j] = float(target)
    table["vt"][j] = float(operation)
    table["yt"][j] = 1.0
    table["ft"][j] = 3.0
    table["deltaVa"][j] = a
    table["deltaVb"][j] = b
    table["freqVa"][j] = freq


def rows():
    table = {name: [0.0] * 22 for name in ROWS}
    table["bt"][0] = 32.0                 # the mode word: the parts carry their branch ids
    table["vt"][1] = 1000.0               # shape level 1
    table["freqVa"][1] = STEPS * 1000.0   # the step limit
    rule(table, 2, 13, 3, 9000.0)                           # x: out 9 a step
    rule(table, 3, 15, 3, 5000.0)                           # z: along 5 a step
    rule(table, 4, 14, 4, -6000.0, 8000.0, freq=4000.0)     # y: up and down
    rule(table, 5, 12, 3, TURNS)                            # turns: the gradient column
    return table


def bot_element():
    table = rows()
    parts = ['<Toad version="1.0">', "<name>sprout</name>"]
    for row in ROWS:
        parts.append("<%s>%s</%s>" % (row, floats(table[row]), row))
    parts.append("<kvfScale>%s</kvfScale>" % floats([100.0]))
    parts.append("<kvfObj>%s</kvfObj>" % floats([1.0]))
    parts.append("<kvfUGrad>%s</kvfUGrad>" % floats([1.0]))
    parts.append("<kvfGrad>%s</kvfGrad>" % floats([5.0]))
    parts.append('<Mirror px="AAAAAA==" py="AAAAAA==" pz="AAAAAA==" l="0" t="3"/>')
    parts.append('<Duct t="1" p="4"/>')
    return parts


def bot_file():
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
            + "".join(bot_element()) + "</Toad>\r\n")


def scene():
    seeds = "".join("<p>%s</p>" % base64.b64encode(struct.pack("<3f", *s)).decode("ascii")
                    for s in SEEDS)
    toad = "".join(bot_element()) + "<SeedPts>%s</SeedPts></Toad>" % seeds
    stage = '<G><Stage gravity="10" fileID="orbelle-sprout" gameMode="no"/></G>'
    plinth = obj(2, 1, [8.0, 30.0], (0.0, -22.0, 0.0), colour=0x606870, text=stage)
    lights = "".join(
        f'<L on="1" lc="0" {vec("p", p)} i="{f32(i)}" col="16777215"/>'
        for p, i in (((30000.0, 90000.0, -70000.0), 0.8), ((-60000.0, 40000.0, -20000.0), 0.4)))
    camera = tuple(c * SCALE for c in (0.0, 170.0, -380.0))
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
            '<KVXMLFile version="2.1">\r\n<View_0>\r\n'
            f'<Camera {vec("p", camera)} fov="{f32(1.0)}"/>\r\n'
            '<Groups><Group name="[Default]" parms=""/></Groups>\r\n'
            '<KVR version="3" numGroups="0" flags="192">\r\n'
            f"{plinth}\r\n</KVR>\r\n"
            f'<Lights sel="0" amb="2105376">{lights}</Lights>\r\n'
            "</View_0>\r\n"
            f"<Toads>{toad}</Toads>\r\n"
            "</KVXMLFile>\r\n")


def main():
    botgrow = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        HERE, "..", "build", "dev", "tools", "botgrow")
    with open(os.path.join(HERE, "sprout.kvtd"), "w", encoding="ascii", newline="") as out:
        out.write(bot_file())
    with tempfile.TemporaryDirectory() as work:
        seeded = os.path.join(work, "sprout-seeded.kvr")
        with open(seeded, "w", encoding="ascii", newline="") as out:
            out.write(scene())
        subprocess.run([botgrow, "--regen", seeded, os.path.join(HERE, "sprout.kvp")],
                       check=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the fixture bots the update step's tests and the bot growth goldens grow.

Each bot has one rule on its working row: element 2 drives the seed's x offset (target 13)
by adding (operation 3) STEP thousandths times the bot's scale on every step (source 1, which
passes every step), so its parts lie on a line along x, STEP_X apart:

  line.kvtd     no mirror copies, 12 steps
  mirror.kvtd   mirror mask 1: each step's part and its copy reflected in x about x = 0
  octants.kvtd  mirror mask 127: the part and its seven reflections through the three planes
  endless.kvtd  as line, but its header asks for no step limit (0), so its growth never ends
                by itself: what grows it must stop at the growth bound

Each colours its parts from a preset gradient of the bundled shapes folder ("kvfUGrad" on;
"kvfGrad" GRADIENT picks the preset: 2 the first): line 2, mirror 3, octants 4.

Run it in this folder: python3 make_bots.py
"""
import base64
import struct

STEPS = 12
STEP = 1500.0          # thousandths of a unit per step, before the scale
SCALE = 100.0          # kvfScale as stored; the engine divides it by the scene scale (100)
STEP_X = STEP * (SCALE / 100.0) / 1000.0

ROWS = ["bt", "vt", "yt", "ft", "deltaVa", "deltaVb", "freqVa", "freqVb"]


def floats(values):
    return base64.b64encode(struct.pack("<%df" % len(values), *values)).decode("ascii")


def rows(steps):
    table = {name: [0.0] * 22 for name in ROWS}
    table["bt"][0] = 0.0                  # the mode word: no mode bits
    table["vt"][1] = 1000.0               # shape level 1
    table["freqVa"][1] = steps * 1000.0   # the step limit
    table["bt"][2] = 13.0                 # target: the seed's x offset
    table["vt"][2] = 3.0                  # operation: add
    table["yt"][2] = 1.0                  # source: the step, passing every step
    table["ft"][2] = 3.0                  # condition: periodic
    table["deltaVa"][2] = STEP
    table["freqVa"][2] = 1000.0
    return table


def gradient_keys(gradient):
    """The shape keys that colour the parts from preset gradient `gradient`."""
    return ["<kvfUGrad>%s</kvfUGrad>" % floats([1.0]),
            "<kvfGrad>%s</kvfGrad>" % floats([float(gradient)])]


def bot(name, mask, gradient, steps=STEPS):
    table = rows(steps)
    lines = ['<?xml version="1.0" encoding="ISO-8859-1"?>', '<Toad version="1.0">',
             "<name>%s</name>" % name]
    for row in ROWS:
        lines.append("<%s>%s</%s>" % (row, floats(table[row]), row))
    lines.append("<kvfScale>%s</kvfScale>" % floats([SCALE]))
    lines.append("<kvfObj>%s</kvfObj>" % floats([1.0]))
    lines += gradient_keys(gradient)
    lines.append('<Mirror px="AAAAAA==" py="AAAAAA==" pz="AAAAAA==" l="0" t="%d"/>' % mask)
    lines.append("</Toad>")
    with open(name + ".kvtd", "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    bot("line", 0, 2)
    bot("mirror", 1, 3)
    bot("octants", 127, 4)
    bot("endless", 0, 2, steps=0)

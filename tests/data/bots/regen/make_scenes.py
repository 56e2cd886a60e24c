#!/usr/bin/env python3
"""Writes the scenes whose bots the regeneration tests and goldens regenerate.

Each scene is the corpus scene's view with one bot, the line bot of ../grow/make_bots.py
(one part a step along x, 12 steps), grown at its seed points:

  line_two_seeds.kvr  seed points (0, 0, 0) and (0, 3, 0): two growths, each from seed 1
  mirror.kvr          mirror mask 1 (each part and its copy reflected in x), one seed point
  duct.kvr            mode word bit 5 (the parts carry branch ids), duct value 1 with
                      segment count 4: the duct generator replaces the grown parts

Every bot colours its parts from a preset gradient (make_bots.gradient_keys).

Run it in this folder: python3 make_scenes.py
"""
import base64
import importlib.util
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("make_bots", os.path.join(HERE, "..", "grow", "make_bots.py"))
make_bots = importlib.util.module_from_spec(spec)
spec.loader.exec_module(make_bots)

CORPUS = os.path.join(HERE, "..", "..", "scenefile", "corpus", "good_scene.kvr")


def point(x, y, z):
    return base64.b64encode(struct.pack("<3f", x, y, z)).decode("ascii")


def toad(name, mode_word, mask, seeds, duct=None, gradient=5):
    table = make_bots.rows()
    table["bt"][0] = float(mode_word)
    parts = ['<Toad version="1.0">', "<name>%s</name>" % name]
    for row in make_bots.ROWS:
        parts.append("<%s>%s</%s>" % (row, make_bots.floats(table[row]), row))
    parts.append("<kvfScale>%s</kvfScale>" % make_bots.floats([make_bots.SCALE]))
    parts.append("<kvfObj>%s</kvfObj>" % make_bots.floats([1.0]))
    parts += make_bots.gradient_keys(gradient)
    parts.append('<Mirror px="AAAAAA==" py="AAAAAA==" pz="AAAAAA==" l="0" t="%d"/>' % mask)
    if duct is not None:
        parts.append('<Duct t="%d" p="%d"/>' % duct)
    parts.append("<SeedPts>%s</SeedPts>" % "".join("<p>%s</p>" % point(*s) for s in seeds))
    parts.append("</Toad>")
    return "".join(parts)


def scene(file_name, bot):
    with open(CORPUS, encoding="ascii") as corpus:
        lines = corpus.read().split("\n")
    out = []
    for line in lines:
        out.append("<Toads>%s</Toads>" % bot if line.startswith("<Toads>") else line)
    with open(os.path.join(HERE, file_name), "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    scene("line_two_seeds.kvr", toad("line", 0, 0, [(0, 0, 0), (0, 3, 0)], gradient=2))
    scene("mirror.kvr", toad("mirror", 0, 1, [(0, 0, 0)], gradient=5))
    scene("duct.kvr", toad("duct", 32, 127, [(0, 0, 0)], duct=(1, 4), gradient=7))

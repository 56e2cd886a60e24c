#!/usr/bin/env python3
"""Writes the small gizmo scenes the gizmo tests load.

flipper_table.kvr: a round stage, a ball that falls onto it, a target block beside it, and a
paddle that key 1 swings from its first pose to its second.
slider_table.kvr: the same with a knob that slides on the flat top of a round guide. Run from this folder; the output
is committed, so the tests do not need Python.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from gizmo_xml import obj, scene  # noqa: E402


# The groups of the tables, each after the default group; a scene file indexes its groups
# ("gi") in name order, without regard to case, so they are written in that order.
TABLE_GROUPS = [
    ("Ball", '<G><Game sound="bounce"/><Fly/></G>'),
    ("Paddle", '<G><Game sound="flip"/><Flip id="paddle" state="0" motion="EaseOut" '
               'time="0.25"><UserActivated key="1"/></Flip></G>'),
    ("Paddle up", '<G><Flip id="paddle" state="1"/></G>'),
]
KNOB_GROUP = ("Knob", '<G><Slide id="s" orientation="fixed" map="top"/></G>')


def table(extra_groups, extra_objects):
    swing = math.radians(30.0)
    groups = [("[Default]", "")] + sorted(TABLE_GROUPS + extra_groups, key=lambda g: g[0].lower())
    names = [name for name, _ in groups]

    def gi(name):
        return names.index(name)

    objects = [
        obj(2, 1, [0.5, 4.0], (0.0, -0.25, 0.0),
            text='<G><Stage gravity="10" fileID="flipper-table"/></G>', colour=0x406080),
        obj(1, 2, [0.5], (-1.5, 2.0, 0.0), group=gi("Ball"), colour=0xE0C020),
        obj(3, 3, [1.0, 1.0, 1.0], (2.0, 0.5, 0.0),
            text='<G><Collide friction="0.2" loss="0.1"/><Game collisReset="2"/></G>',
            colour=0xC03030),
        obj(3, 4, [2.0, 0.3, 0.4], (0.0, 0.15, -1.5), group=gi("Paddle"), colour=0x30A030),
        obj(3, 5, [2.0, 0.3, 0.4], (0.0, 0.15, -1.5), rotation=(0.0, 0.0, swing),
            group=gi("Paddle up"), colour=0x30A030),
    ] + [make(gi) for make in extra_objects]
    return scene((0.0, 6.0, -12.0), groups, objects, (-400.0, 800.0, -600.0))


def flipper_table():
    return table([], [])


def slider_table():
    return table([KNOB_GROUP], [
        lambda gi: obj(3, 6, [0.3, 0.3, 0.3], (2.5, 0.7, 2.0), group=gi("Knob"), colour=0x3060C0),
        lambda gi: obj(2, 7, [0.5, 1.0], (2.5, 0.25, 2.0), text='<G><Guide id="s"/></G>',
                       colour=0x808080),
    ])


if __name__ == "__main__":
    with open("flipper_table.kvr", "w", newline="", encoding="ascii") as out:
        out.write(flipper_table())
    with open("slider_table.kvr", "w", newline="", encoding="ascii") as out:
        out.write(slider_table())

#!/usr/bin/env python3
"""Writes the demo gizmo, demo.kvp: a round table, a ball that drops onto the end of a green
paddle and rests there until key 1 (or a click) swings the paddle there and back and throws it
at a red dome, a bumper that scores 100 a hit and gives way when hit. The ball runs on to one
of the gutters across the table and drops onto the paddle again (as Z drops it); left alone it
scores nothing. The stage asks for game mode, so the score and time show.

Every part the ball meets takes energy from its bounces (loss) and its sliding (friction): with
none, each bounce would give back all it took, and a thrown ball would run about the table and
over the bumper for ever. The bumper is a dome, which nothing can come to rest on.

The sounds it names are the player's own (sounds/make_sounds.py). Run from this folder; the
output is committed.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from gizmo_xml import obj, scene  # noqa: E402

COLLIDE = '<Collide friction="0.3" loss="0.6"/>'


def demo():
    swing = math.radians(-35.0)
    groups = [
        ("[Default]", ""),
        # The ball starts again when it meets a gutter (collision bit 1) or Z is pressed.
        ("Ball", '<G><Game sound="bounce" scoreMult="1" collisReset="1" keyReset="1"/><Fly/>'
                 '</G>'),
        ("Bumper", '<G><Game scoreVal="100" scoreSound="score"/><Flip id="bumper" state="0" '
                   'motion="EaseOut" time="0.1" ForAndBack="yes"><CollisionActivated/></Flip>'
                   '</G>'),
        ("Bumper down", '<G><Flip id="bumper" state="1"/></G>'),
        ("Paddle", '<G><Game sound="flip"/><Flip id="paddle" state="0" motion="EaseOut" '
                   'time="0.2" ForAndBack="yes"><UserActivated key="1" mouse="yes"/></Flip></G>'),
        ("Paddle up", '<G><Flip id="paddle" state="1"/></G>'),
    ]
    objects = [
        obj(2, 1, [0.5, 4.0], (0.0, -0.25, 0.0), colour=0x304860,
            text=f'<G>{COLLIDE}<Stage gravity="10" fileID="orbelle-demo" gameMode="yes"/></G>'),
        obj(1, 2, [0.4], (-1.7, 1.2, 0.0), group=1, text=f"<G>{COLLIDE}</G>",
            colour=0xF0D030),
        obj(1, 3, [0.6], (2.0, 0.1, 0.0), group=2, text=f"<G>{COLLIDE}</G>", colour=0xC03030),
        obj(1, 4, [0.6], (2.0, 0.0, 0.0), group=3, colour=0xC03030),
        obj(3, 5, [2.0, 0.3, 0.4], (-1.0, 0.15, 0.0), group=4, text=f"<G>{COLLIDE}</G>",
            colour=0x30A030),
        obj(3, 6, [2.0, 0.3, 0.4], (-1.0, 0.15, 0.0), rotation=(0.0, 0.0, swing), group=5,
            colour=0x30A030),
        # Gutters across the table (collision bit 1): at both ends, and between the paddle and
        # the bumper, so that the ball cannot run to and fro between the two.
        obj(3, 7, [0.3, 0.04, 3.4], (3.4, 0.02, 0.0), colour=0x182430,
            text='<G><Game collisReset="1"/></G>'),
        obj(3, 8, [0.3, 0.04, 3.4], (-3.4, 0.02, 0.0), colour=0x182430,
            text='<G><Game collisReset="1"/></G>'),
        obj(3, 9, [0.5, 0.04, 3.4], (0.7, 0.02, 0.0), colour=0x182430,
            text='<G><Game collisReset="1"/></G>'),
    ]
    return scene((0.0, 6.0, -12.0), groups, objects, (-400.0, 800.0, -600.0))


if __name__ == "__main__":
    with open("demo.kvp", "w", newline="", encoding="ascii") as out:
        out.write(demo())

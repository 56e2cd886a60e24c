#!/usr/bin/env python3
"""Writes the three bundled gizmos, as a scene author would, in the role language the player
reads from the scene's object and group texts:

game.kvp: a pinball table. The ball drops onto a ramp that runs down towards two flippers at
the front (key 1 swings the left one, key 2 or a click the right one); three targets at the back
score 100, 250 and 500 with a chime; a ball that slips between the flippers meets the drain and
starts again from the top. The stage asks for a game of one minute or 3000 points.
sculpture.kvp: a kinetic sculpture of parts that move by themselves for ever (a swinging arm, a
bobbing ring, a tilting plate) and a knob to drag along its rail; not a game.
showcase.kvp: what the renderer draws: a table of wooden boards, a bump-mapped marble sphere
and a terrazzo box (images drawn by showcase_textures.py), a sky of stars, two lights and
shadows, with a dropped ball and a turning post for the shadows to follow.

The sounds they name are the player's own (sounds/make_sounds.py). Run from this folder; the
output is committed.
"""
import math
import os
import re
import sys
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
# The folder is copied beside the player as it is: no compiled modules are left in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from gizmo_xml import SCALE, f32, obj, vec  # noqa: E402

import showcase_textures  # noqa: E402


def light(position, intensity):
    return (f'<L on="1" lc="0" {vec("p", position)} i="{f32(intensity)}" '
            'col="16777215"/>')


def scene(camera, groups, objects, lights, extra="", textures=""):
    """A gizmo scene: the camera (working units), groups (name, parms), part records, lights
    (positions in working units), optional view elements and texture records."""
    # A scene file's "gi" counts the groups after the default one in name order (without
    # regard to case): the groups are written so, and each object's index follows its group.
    order = sorted(range(1, len(groups)), key=lambda i: groups[i][0].lower())
    new_index = {old: new for new, old in enumerate(order, start=1)}
    groups = [groups[0]] + [groups[i] for i in order]
    objects = [re.sub(r' gi="(\d+)"', lambda m: f' gi="{new_index.get(int(m[1]), int(m[1]))}"', o)
               for o in objects]
    group_xml = "".join(f'<Group name="{n}" parms={quoteattr(p)}/>' for n, p in groups)
    light_xml = "".join(light(p, i) for p, i in lights)
    return (
        '<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
        '<KVXMLFile version="2.1">\r\n<View_0>\r\n'
        f'<Camera {vec("p", tuple(c * SCALE for c in camera))} fov="{f32(1.0)}"/>\r\n'
        f"{extra}"
        f"<Groups>{group_xml}</Groups>\r\n"
        f'<KVR version="3" numGroups="{len(groups) - 1}" flags="192">\r\n'
        + "\r\n".join(objects)
        + "\r\n</KVR>\r\n"
        f'<Lights sel="0" amb="2105376">{light_xml}</Lights>\r\n'
        "</View_0>\r\n"
        + (f"<Textures>\r\n{textures}\r\n</Textures>\r\n" if textures else "")
        + "</KVXMLFile>\r\n")


def stage(fileID, extra="", collide=""):
    return f'<G>{collide}<Stage gravity="10" fileID="{fileID}"{extra}/></G>'


def flip_pair(name, flip_id, state0, state1="", game=""):
    """The two groups of one flipper: the moving one and the one that shows its far pose."""
    return [(name, f'<G>{game}<Flip id="{flip_id}" state="0"{state0}</G>'),
            (name + " far", f'<G><Flip id="{flip_id}" state="1"{state1}/></G>')]


def turned_about(pivot, centre, angle):
    """centre turned about the vertical line through pivot by angle (radians)."""
    dx, dz = centre[0] - pivot[0], centre[2] - pivot[2]
    c, s = math.cos(angle), math.sin(angle)
    return (pivot[0] + c * dx + s * dz, centre[1], pivot[2] - s * dx + c * dz)


def wall(part_id, a, b, colour, height=0.5, thickness=0.2):
    """A box standing on the floor from a to b (x, z)."""
    dx, dz = b[0] - a[0], b[1] - a[1]
    length = math.hypot(dx, dz)
    centre = ((a[0] + b[0]) / 2, height / 2, (a[1] + b[1]) / 2)
    return obj(3, part_id, [length + thickness, height, thickness], centre,
               rotation=(0.0, -math.atan2(dz, dx), 0.0), colour=colour,
               text='<G><Collide friction="0.1" loss="0.4"/></G>')


# ---- The game ------------------------------------------------------------------------------

def game():
    groups = [("[Default]", "")]
    objects = []

    def add_group(entries):
        groups.extend(entries)
        return len(groups) - len(entries)

    part = [0]

    def next_id():
        part[0] += 1
        return part[0]

    objects.append(obj(2, next_id(), [0.5, 4.0], (0.0, -0.25, 0.0), colour=0x4878B0,
                       text=stage("orbelle-game", ' gameMode="yes" endTime="yes" timeVal="60" '
                                  'endScore="yes" scoreVal="3000"',
                                  collide='<Collide friction="0.1" loss="0.7"/>')))
    # The ramp the ball runs down towards the flippers.
    objects.append(obj(3, next_id(), [6.0, 0.2, 4.0], (0.0, 0.35, 1.2),
                       rotation=(-0.25, 0.0, 0.0), colour=0x90B8E0,
                       text='<G><Collide friction="0.1" loss="0.7"/></G>'))
    # The ball: reset by the drain (bit 1) and by Z.
    g = add_group([("Ball", '<G><Game scoreMult="1" collisReset="1"/><Fly/></G>')])
    objects.append(obj(1, next_id(), [0.3], (0.4, 1.6, 1.0), group=g, colour=0xF0E0A0,
                       text='<G><Collide friction="0.1" loss="0.5"/></G>'))
    # The targets: bumpers at the back that give way when hit.
    for x, value, colour in ((1.8, 100, 0xE04040), (0.0, 500, 0xE0A020), (-1.8, 250, 0xC040C0)):
        g = add_group(flip_pair(f"Target {value}", f"t{value}",
                                ' motion="EaseOut" time="0.15" ForAndBack="yes">'
                                '<CollisionActivated/></Flip>',
                                game=f'<Game scoreVal="{value}" scoreSound="score"/>'))
        position = (x, 1.4, 2.6)
        objects.append(obj(2, next_id(), [0.6, 0.45], position, group=g, colour=colour))
        objects.append(obj(2, next_id(), [0.6, 0.45], (x, 1.1, 2.6), group=g + 1,
                           colour=colour))
    # The flippers: the left on key 1, the right on key 2 or a click, each swinging about its
    # outer end.
    for side, key, mouse in ((1, 1, "no"), (-1, 2, "yes")):
        pivot = (side * 2.2, 0.3, -1.9)
        length = 1.8
        rest = -side * 0.6
        up = side * 0.45
        centre_rest = turned_about(pivot, (pivot[0] - side * length / 2, 0.3, pivot[2]), rest)
        centre_up = turned_about(pivot, (pivot[0] - side * length / 2, 0.3, pivot[2]), up)
        name = "Left flipper" if side == 1 else "Right flipper"
        g = add_group(flip_pair(name, f"f{key}",
                                f' motion="EaseOut" time="0.3"><UserActivated key="{key}" '
                                f'mouse="{mouse}"/></Flip>', ' motion="EaseIn" time="0.2"',
                                game='<Game sound="flip"/>'))
        objects.append(obj(3, next_id(), [length, 0.4, 0.35], centre_rest,
                           rotation=(0.0, rest, 0.0), group=g, colour=0x30B050,
                           text='<G><Collide friction="0.2" loss="0.1"/></G>'))
        objects.append(obj(3, next_id(), [length, 0.4, 0.35], centre_up,
                           rotation=(0.0, up, 0.0), group=g + 1, colour=0x30B050))
    # The walls that lead the ball from the ramp's front corners down to the flippers.
    for side in (1, -1):
        objects.append(wall(next_id(), (side * 3.3, -0.6), (side * 2.35, -1.85), 0x2858A0))
    objects.append(wall(next_id(), (3.0, 3.3), (-3.0, 3.3), 0x2858A0, height=1.6))
    # The drain between the flippers.
    objects.append(obj(3, next_id(), [2.0, 0.06, 1.0], (0.0, 0.03, -3.1), colour=0x202020,
                       text='<G><Game collisReset="1"/></G>'))
    return scene((0.0, 9.0, -9.0), groups, objects,
                 [((-5.0, 12.0, -9.0), 0.8)])


# ---- The sculpture -------------------------------------------------------------------------

def sculpture():
    groups = [("[Default]", "")]
    objects = []
    ids = iter(range(1, 100))
    objects.append(obj(2, next(ids), [0.4, 3.5], (0.0, -0.2, 0.0), colour=0x705040,
                       text=stage("orbelle-sculpture", ' gameMode="no"')))
    # A post with an arm that swings about it, there and back for ever.
    objects.append(obj(2, next(ids), [2.4, 0.15], (-1.6, 1.2, 0.8), colour=0xC0C0C8))
    groups += flip_pair("Arm", "arm", ' motion="EaseInOut" time="1.6"/>',
                        ' motion="EaseInOut" time="1.6"')
    for g, angle in ((1, 0.0), (2, 2.2)):
        arm = turned_about((-1.6, 2.4, 0.8), (-0.6, 2.4, 0.8), angle)
        objects.append(obj(3, next(ids), [2.0, 0.12, 0.12], arm, rotation=(0.0, angle, 0.0),
                           group=g, colour=0xD0A030))
    # A ring that bobs up and down.
    groups += flip_pair("Ring", "ring", ' motion="EaseInOut" time="1.1"/>',
                        ' motion="EaseInOut" time="1.1"')
    for g, y in ((3, 0.6), (4, 1.8)):
        objects.append(obj(5, next(ids), [0.7, 0.15], (1.4, y, 1.0), rotation=(0.4, 0.0, 0.0),
                           group=g, colour=0x3070D0))
    # A plate that tilts from side to side.
    groups += flip_pair("Plate", "plate", ' motion="EaseInOut" time="2.0"/>',
                        ' motion="EaseInOut" time="2.0"')
    for g, tilt in ((5, -0.35), (6, 0.35)):
        objects.append(obj(3, next(ids), [1.6, 0.1, 1.0], (0.0, 0.6, -1.6),
                           rotation=(0.0, 0.0, tilt), group=g, colour=0x40A060))
    # A knob to drag along its rail, a rod lying along x: a slider moves on a surface of
    # revolution (on a box it keeps its place). It follows the pointer about one to one.
    groups.append(("Knob", '<G><Slide id="rail" orientation="fixed" map="middle" mousePixels="10"/></G>'))
    objects.append(obj(1, next(ids), [0.3], (0.4, 0.52, -0.3), group=7, colour=0xE04040))
    objects.append(obj(2, next(ids), [2.4, 0.12], (1.2, 0.1, -0.3),
                       rotation=(0.0, 0.0, math.pi / 2), colour=0x909090,
                       text='<G><Guide id="rail"/></G>'))
    return scene((0.0, 7.0, -10.0), groups, objects, [((-5.0, 12.0, -9.0), 0.8)])


# ---- The renderer's showcase ----------------------------------------------------------------

def showcase():
    groups = [("[Default]", ""), ("Ball", '<G><Game scoreMult="1"/><Fly/></G>'),
              ("Top", '<G><Flip id="top" state="0" motion="EaseInOut" time="3.0"/></G>'),
              ("Top turned", '<G><Flip id="top" state="1" motion="EaseInOut" time="3.0"/></G>')]
    ids = iter(range(1, 100))
    objects = [
        # Mapped textures all: wooden boards on the table, bump-mapped marble on the sphere and
        # terrazzo on the box.
        obj(2, next(ids), [0.5, 4.0], (0.0, -0.25, 0.0), colour=0xD0C0A0,
            text=stage("orbelle-showcase", ' gameMode="no"',
                       collide='<Collide friction="0.1" loss="0.5"/>')),
        obj(1, next(ids), [0.9], (-1.6, 0.9, 1.0), colour=0xC0C0C0),
        obj(3, next(ids), [1.2, 1.2, 1.2], (1.5, 0.6, 1.2), rotation=(0.0, 0.6, 0.0),
            colour=0xC0C0C0),
        obj(1, next(ids), [0.35], (0.2, 2.5, -1.0), group=1, colour=0xE0E0F0,
            text='<G><Collide friction="0.1" loss="0.3"/></G>'),
        obj(2, next(ids), [1.4, 0.45], (0.4, 0.7, -1.9), rotation=(0.0, 0.0, 0.0), group=2,
            colour=0xC04040),
        obj(2, next(ids), [1.4, 0.45], (0.4, 0.7, -1.9), rotation=(0.0, 3.0, 0.0), group=3,
            colour=0xC04040),
    ]
    wearing = {0: 0, 1: 1, 2: 2}
    objects = [o.replace(' gi=', f' ti="{wearing[k]}" gi=') if k in wearing else o
               for k, o in enumerate(objects)]
    textures = "\r\n".join(t() for t in (showcase_textures.planks, showcase_textures.marble,
                                            showcase_textures.terrazzo))
    extra = (f'<Sky><Stars on="1" n="3000" sd="5" sz="{f32(1.5)}" c="{f32(0.5)}"/></Sky>\r\n'
             f'<Shadows on="1" rm="0" cm="1" auto="1" cast="{f32(0.0)}" rs="{f32(0.0)}" '
             f'sd="{f32(0.0)}" {vec("cp", (0.0, 0.0, 0.0))}/>\r\n')
    return scene((0.0, 6.0, -10.0), groups, objects,
                 [((-6.0, 12.0, -8.0), 0.7), ((8.0, 6.0, -4.0), 0.4)], extra=extra,
                 textures=textures)


GIZMOS = {"game.kvp": game, "sculpture.kvp": sculpture, "showcase.kvp": showcase}

if __name__ == "__main__":
    names = sys.argv[1:] or list(GIZMOS)
    for name in names:
        with open(os.path.join(HERE, name), "w", newline="", encoding="ascii") as out:
            out.write(GIZMOS[name]())

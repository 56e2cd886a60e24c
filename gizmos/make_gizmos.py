#!/usr/bin/env python3
"""Writes the three bundled gizmos, as a scene author would, in the role language the player
reads from the scene's object and group texts:

game.kvp: a pinball table. The ball drops onto a railed deck that slopes down towards two
flippers at the front (key 1 swings the left one up and back down, key 2 or a click the right
one); a row of three targets up the deck scores 100, 250 and 500 with a chime; a ball that
slips between the flippers meets the drain, and one that leaves the deck the floor, and starts
again from the top, as Z starts it. The stage asks for a game of one minute or 3000 points.
sculpture.kvp: a kinetic sculpture of parts that move there and back by themselves for ever (a
swinging arm, a bobbing ring, a tilting plate), clear of each other, and a knob to drag along
its rail; not a game.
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
               text='<G><Collide friction="0.1" loss="0.6"/></G>')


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
                                  collide='<Collide friction="0.1" loss="0.7"/>'
                                          '<Game collisReset="1"/>')))
    # The deck the ball runs down towards the flippers: one slope from the back wall to past
    # the flippers, so that a ball never comes to rest on it, its front edge just above the
    # floor.
    tilt, front, back = 0.12, -3.1, 3.3

    def deck(z):
        """The height of the deck's top at z."""
        return 0.1 + (z - front) * math.tan(tilt)

    middle = (front + back) / 2
    objects.append(obj(3, next_id(), [6.0, 0.2, (back - front) / math.cos(tilt)],
                       (0.0, deck(middle) - 0.1 / math.cos(tilt), middle),
                       rotation=(-tilt, 0.0, 0.0), colour=0x90B8E0,
                       text='<G><Collide friction="0.1" loss="0.7"/></G>'))
    # The rails along the deck's sides, and the walls that lead the ball from them down to the
    # flippers, standing on the floor through the deck. The flyers' space ends at the ball's
    # starting height, so the ball never rises above the rails.
    for side in (1, -1):
        objects.append(wall(next_id(), (side * 3.1, -0.5), (side * 3.1, 3.3), 0x2858A0,
                            height=1.6))
        objects.append(wall(next_id(), (side * 3.1, -0.5), (side * 2.35, -1.85), 0x2858A0,
                            height=1.6))
    objects.append(wall(next_id(), (3.0, 3.3), (-3.0, 3.3), 0x2858A0, height=1.8))
    # The ball: reset by the drain and the floor, which it meets only off the deck (collision
    # bit 1), and by Z (key bit 1). It knocks when it hits the rails, the walls or a flipper
    # (a hit that scores chimes instead); rolling on the deck is too soft a hit to be heard.
    g = add_group([("Ball", '<G><Game sound="bounce" scoreMult="1" collisReset="1" '
                            'keyReset="1"/><Fly/></G>')])
    objects.append(obj(1, next_id(), [0.3], (0.4, 1.6, 1.0), group=g, colour=0xF0E0A0,
                       text='<G><Collide friction="0.1" loss="0.5"/></G>'))
    # The targets: blocks standing on the deck side by side across it, that give way when hit,
    # uphill and away from the ball, and come forward again. Their fronts are one straight
    # line, so a ball bounces off the row back down the deck and never into a notch between
    # two targets, and the slits between them and to the rails are far narrower than the ball,
    # even with a target at the far end of its give: no ball gets behind the row, where it
    # would roll back onto a target's back and be knocked about there, scoring with each knock.
    # They take little of the ball's speed, so a hit sends it back to the flippers briskly.
    row_z, width, depth = 1.9, 1.8, 0.5
    for x, value, colour in ((1.9, 100, 0xE04040), (0.0, 500, 0xE0A020),
                             (-1.9, 250, 0xC040C0)):
        g = add_group(flip_pair(f"Target {value}", f"t{value}",
                                ' motion="EaseOut" time="0.1" ForAndBack="yes">'
                                '<CollisionActivated/></Flip>', ' motion="EaseIn" time="0.2"',
                                game=f'<Game scoreVal="{value}" scoreSound="score"/>'))
        for state, z in ((g, row_z), (g + 1, row_z + 0.15)):
            objects.append(obj(3, next_id(), [width, 0.6, depth], (x, deck(z) + 0.32, z),
                               rotation=(-tilt, 0.0, 0.0), group=state, colour=colour,
                               text='<G><Collide friction="0.1" loss="0.2"/></G>'
                               if state == g else ""))
    # The flippers: the left on key 1, the right on key 2 or a click, each swinging about its
    # outer end, just above the deck. Each press swings the flipper up and brings it back down.
    for side, key, mouse in ((1, 1, "no"), (-1, 2, "yes")):
        y = deck(-1.9) + 0.22
        pivot = (side * 2.2, y, -1.9)
        length = 1.8
        rest = -side * 0.5
        up = side * 0.3
        centre_rest = turned_about(pivot, (pivot[0] - side * length / 2, y, pivot[2]), rest)
        centre_up = turned_about(pivot, (pivot[0] - side * length / 2, y, pivot[2]), up)
        name = "Left flipper" if side == 1 else "Right flipper"
        g = add_group(flip_pair(name, f"f{key}",
                                f' motion="EaseInOut" time="0.4" ForAndBack="yes"><UserActivated '
                                f'key="{key}" mouse="{mouse}"/></Flip>',
                                ' motion="EaseIn" time="0.25"', game='<Game sound="flip"/>'))
        objects.append(obj(3, next_id(), [length, 0.4, 0.35], centre_rest,
                           rotation=(0.0, rest, 0.0), group=g, colour=0x30B050,
                           text='<G><Collide friction="0.2" loss="0.1"/></G>'))
        objects.append(obj(3, next_id(), [length, 0.4, 0.35], centre_up,
                           rotation=(0.0, up, 0.0), group=g + 1, colour=0x30B050))
    # The drain across the deck's front, between and below the flippers.
    objects.append(obj(3, next_id(), [2.4, 0.06, 0.5], (0.0, deck(-2.8) + 0.03, -2.8),
                       rotation=(-tilt, 0.0, 0.0), colour=0x202020,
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
    # A post with an arm that swings about it, there and back for ever: a motion that nothing
    # triggers and that goes and returns loops; one that only goes would turn on for ever. The
    # arm lies on the post's top, clear of it.
    objects.append(obj(2, next(ids), [2.4, 0.15], (-1.6, 1.2, 0.8), colour=0xC0C0C8))
    groups += flip_pair("Arm", "arm", ' motion="EaseInOut" time="1.6" ForAndBack="yes"/>',
                        ' motion="EaseInOut" time="1.6"')
    for g, angle in ((1, 0.0), (2, 2.2)):
        arm = turned_about((-1.6, 2.47, 0.8), (-0.6, 2.47, 0.8), angle)
        objects.append(obj(3, next(ids), [2.0, 0.12, 0.12], arm, rotation=(0.0, angle, 0.0),
                           group=g, colour=0xD0A030))
    # A ring that bobs up and down: a lens-shaped body of outer radius 0.7 and half-height 0.2
    # with a hole of radius 0.38 through it that widens towards its faces (the flare 1.5, a
    # ratio the file keeps as it is where it scales the lengths). It leans towards the camera,
    # so the hole is seen through.
    groups += flip_pair("Ring", "ring", ' motion="EaseInOut" time="1.1" ForAndBack="yes"/>',
                        ' motion="EaseInOut" time="1.1"')
    for g, y in ((3, 0.6), (4, 1.8)):
        objects.append(obj(24, next(ids), [0.7, 0.38, 0.2, 1.5 / SCALE, 0.0], (1.4, y, 1.0),
                           rotation=(-0.5, 0.0, 0.0), group=g, colour=0x3070D0))
    # A plate that tilts from side to side.
    groups += flip_pair("Plate", "plate", ' motion="EaseInOut" time="2.0" ForAndBack="yes"/>',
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
    # Fog: the far side of the sculpture fades towards the fog colour (the background colour,
    # a pale blue grey, a little darker).
    extra = (f'<Fog on="1" n="{f32(900.0)}" f="{f32(2200.0)}" type="0"/>\r\n'
             '<Display col="11845325"/>\r\n')
    return scene((0.0, 7.0, -10.0), groups, objects, [((-5.0, 12.0, -9.0), 0.8)], extra=extra)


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
        # The ball drops where it stays in sight, clear of the post in front of it.
        obj(1, next(ids), [0.35], (-0.9, 2.5, -0.6), group=1, colour=0xE0E0F0,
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
    # A gradient sky from a pale horizon to a deep blue zenith, with the stars over it.
    extra = (f'<Sky><Grad on="1" a="{f32(0.5)}" hc="13161190" pc="2109536"/>'
             f'<Stars on="1" n="3000" sd="5" sz="{f32(1.5)}" c="{f32(0.5)}"/></Sky>\r\n'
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

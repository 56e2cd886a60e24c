#!/usr/bin/env python3
"""Writes the scenes the golden tests render and copy.

shapes.kvr: one part of every shape type (1 to 29) in a grid of six columns standing in front of
a wall (the stage, so that it also plays as a gizmo), lit by one light above and to the left
of the camera, with shadows on and a sky of stars about the scene.
textured.kvr: a sphere, a box and a cylinder wearing the three textures of the texture tests
(an image laid flat, a mapped image with a height map, a mapped image of raw pixels) beside a
plain sphere, with shadows off.

Run from this folder; the output is committed, so the tests do not need Python.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from gizmo_xml import SCALE, f32, obj, vec  # noqa: E402

# The parameters a scene's scale applies to (stored = working x SCALE), per shape type: the
# sizes, and the points and vectors of the types placed by them that the placement carries.
# Every other parameter (counts, angles, ratios, the points of the rods) is stored as it is.
SCALED = {
    1: {0}, 2: {0, 1}, 3: {0, 1, 2}, 4: {0, 1, 2}, 5: {0, 1}, 7: {0, 1, 2}, 8: {0, 1},
    9: {0, 1, 2}, 14: {0, 1}, 15: {0, 1, 2}, 16: {0, 1, 2}, 18: {0, 1}, 20: set(range(6)),
    21: set(range(5)), 22: set(range(7)), 23: {2, 3, 4}, 24: {0, 1, 2, 4}, 25: {0, 1, 3, 4},
    26: set(range(15)) | {16, 17, 18}, 27: {0, 1, 2, 9, 10, 11}, 28: {0, 1, 2, 9, 10, 11},
    29: {0, 1, 6},
}

# Parameters of one part of each shape type, in working units. The types placed by their
# parameters (rods, spheroid, placed solid and ellipsoid) have their points moved to the cell.
SHAPES = [
    (1, [1.0]),
    (2, [2.0, 0.8]),
    (3, [1.6, 1.8, 1.2]),
    (4, [2.0, 1.0, 0.4]),
    (5, [1.6, 0.5]),
    (6, [1.4, 0.8, 1.6, 1.6]),
    (7, [1.0, 1.6, 0.4]),
    (8, [1.6, 1.0]),
    (9, [0.7, 1.0, 0.8]),
    (10, [-0.8, -0.6, 0, 0.8, 0.7, 0, 1, 0, 0, 0.2, 0.4]),
    (11, [-0.8, -0.6, 0, 0.8, 0.7, 0, 0.4, 1, 0, 0.3, 0.25, 0.3, 0.1, 0.3, 0.1]),
    (12, [0, 0, 0, 0.5, 1, 0, 0.9, 0.6]),
    (13, None),  # the composite: its quadrics are in the record's extension, below
    (14, [2.0, 0.8]),
    (15, [1.6, 1.8, 1.2]),
    (16, [2.0, 1.0, 0.4]),
    (17, [0.3, 0.8, 1.6, 1.6]),
    (18, [1.8, 1.0]),
    (19, [0.9, 1.6, 0.8, 2.5]),
    (20, [1.0, 1.0, 0.5, 0.5, 0.25, 0.5]),
    (21, [0.6, 0.6, 0.9, -1.2, 0.55]),
    (22, [0.6, 0.3, 0.6, 0.3, 0.6, 0.2, 0.5]),
    (23, [0.3, 0.6, 0.6, 0.3, 0.6]),
    (24, [1.2, 0.3, 0.4, 0.2, 0.25]),
    (25, [1.8, 0.6, 0.12, 0.2, 0.3, 3]),
    (26, [-0.9, -0.7, 0, 0.9, 0.7, 0, 0.5, 0.5, 0, 0, 0.5, 0.15, 0, 0.5, 0.1, 0.25, 1, 0.75, 0.15]),
    (27, [0, 0, 0, 0, 1, 0, 1, 0, 0, 0.6, 0.45, 0.9, 0.35, 0.3]),
    (28, [0, 0, 0, 0.3, 1, 0, 1, 0.2, 0.4, 0.9, 0.5, 0.6]),
    (29, [1.0, 0.8, -0.4, 0.7, 0.3, 0.5, 0.6, 0.2]),
]
# Indices of the parameters that are points in scene coordinates, per type placed by them.
PLACED_POINTS = {10: (0, 3), 11: (0, 3), 12: (0,), 26: (0, 3), 27: (0,), 28: (0,)}

COLUMNS = 6
CELL = 2.6  # working units between cell centres
PALETTE = [0xD04040, 0x40A040, 0x4060D0, 0xD0B030, 0x30B0B0, 0xB040B0, 0xE08030]


def cell_centre(i):
    rows = (len(SHAPES) + COLUMNS - 1) // COLUMNS
    col, row = i % COLUMNS, i // COLUMNS
    return ((col - (COLUMNS - 1) / 2) * CELL, ((rows - 1) / 2 - row) * CELL, 0.0)


def composite(part_id, position, colour):
    """A ball cut by a slab and drilled by a cylinder: element 0 is the bound, then the parts.
    Each element is x^2 xs + y^2 ys + z^2 zs <= rsq about its own frame; negate turns it
    inside out."""
    elements = [
        (1.0, 1.0, 1.0, 1.0, False),  # bound: the unit ball
        (1.0, 1.0, 1.0, 1.0, False),  # the ball itself
        (0.0, 1.0, 0.0, 0.36, False),  # the slab |y| <= 0.6
        (1.0, 0.0, 1.0, 0.09, True),  # outside the cylinder of radius 0.3 along y
    ]
    qsps = "".join(
        f'<QSP xs="{f32(xs)}" ys="{f32(ys)}" zs="{f32(zs)}" rsq="{f32(rsq)}" '
        f'{vec("rot", (0.0, 0.0, 0.0))} {vec("trans", (0.0, 0.0, 0.0))} negate="{int(neg)}"/>'
        for xs, ys, zs, rsq, neg in elements)
    record = obj(13, part_id, [1.0 / SCALE], position, rotation=(0.4, 0.0, 0.0), colour=colour)
    return record.replace("</Obj>", f'<QSect version="1" np="{len(elements)}">{qsps}</QSect></Obj>')


def part(shape, part_id, params, position, rotation=(0.0, 0.0, 0.0), colour=0xC0C0C0):
    """obj() with each parameter stored as the scene's scale wants it."""
    scaled = SCALED.get(shape, set())
    stored = [p if i in scaled else p / SCALE for i, p in enumerate(params)]
    return obj(shape, part_id, stored, position, rotation=rotation, colour=colour)


def placed(shape, params, centre):
    params = list(params)
    for at in PLACED_POINTS.get(shape, ()):
        for axis in range(3):
            params[at + axis] += centre[axis]
    return params


def view(camera, objects, light, extra="", textures="", shadows=True, fov=1.0):
    cam = tuple(c * SCALE for c in camera)
    return (
        '<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
        '<KVXMLFile version="2.1">\r\n<View_0>\r\n'
        f'<Camera {vec("p", cam)} fov="{f32(fov)}"/>\r\n'
        f"{extra}"
        f'<Shadows on="{int(shadows)}" rm="0" cm="1" auto="1" cast="{f32(0.0)}" rs="{f32(0.0)}" '
        f'sd="{f32(0.0)}" {vec("cp", (0.0, 0.0, 0.0))}/>\r\n'
        '<Groups><Group name="[Default]" parms=""/></Groups>\r\n'
        '<KVR version="3" numGroups="0" flags="192">\r\n'
        + "\r\n".join(objects)
        + "\r\n</KVR>\r\n"
        f'<Lights sel="0" amb="2105376"><L on="1" lc="0" {vec("p", light)} i="{f32(0.9)}" '
        'col="16777215"/></Lights>\r\n'
        "</View_0>\r\n"
        f"<Textures>{textures}</Textures>\r\n"
        "</KVXMLFile>\r\n")


def shapes_scene():
    objects = []
    for i, (shape, params) in enumerate(SHAPES):
        centre = cell_centre(i)
        colour = PALETTE[i % len(PALETTE)]
        if shape == 13:
            objects.append(composite(i + 1, centre, colour))
        elif shape in PLACED_POINTS:
            objects.append(part(shape, i + 1, placed(shape, params, centre), (0.0, 0.0, 0.0),
                                colour=colour))
        else:
            objects.append(part(shape, i + 1, params, centre, rotation=(0.35, 0.5, 0.0),
                                colour=colour))
    # The wall behind the grid catches the shadows.
    # It is also the stage, so the scene plays as a gizmo of parts that stand still.
    objects.append(obj(3, len(SHAPES) + 1, [20.0, 16.0, 0.4], (0.0, 0.0, 3.0), colour=0xE0E0E0,
                       text='<G><Stage gravity="10" fileID="golden-shapes"/></G>'))
    # Sample 0: the frames are rendered at full size (1 would render them at half size).
    sky = ('<Sky><Stars on="1" n="20000" sd="7" ' f'sz="{f32(2.0)}" c="{f32(0.5)}"/></Sky>\r\n'
           '<Display sample="0" hilite="0" col="1052704" sk="0" wr="0" dz="0" gl="0"/>\r\n')
    return view((0.0, 0.0, -30.0), objects, (-1500.0, -2000.0, -3000.0), extra=sky, fov=0.25)


def texture_xml(name):
    with open(os.path.join(HERE, "..", "data", "texture", "xml", name), encoding="latin-1") as f:
        return f.read().replace("\r\n", "\n").strip().replace("\n", "\r\n")


def textured_scene():
    textures = [texture_xml(n) for n in
                ("type0_plain.xml", "mapped_bumped.xml", "raw_pixels_mapped.xml")]
    objects = [
        obj(1, 1, [1.5], (-4.5, 0.0, 0.0), colour=0xC0C0C0),
        obj(3, 2, [2.5, 2.5, 2.5], (-1.5, 0.0, 0.0), rotation=(0.4, 0.6, 0.0), colour=0xC0C0C0),
        obj(1, 3, [1.5], (1.5, 0.0, 0.0), colour=0xC0C0C0),
        obj(2, 4, [3.0, 1.2], (4.5, 0.0, 0.0), rotation=(0.5, 0.0, 0.3), colour=0xC0C0C0),
    ]
    # Part 1 wears no texture; parts 2, 3 and 4 wear textures 0, 1 and 2.
    objects = [objects[0]] + [o.replace(' t=""', f' ti="{k}" t=""') for k, o in
                              enumerate(objects[1:])]
    display = '<Display sample="0" hilite="0" col="6316128" sk="0" wr="0" dz="0" gl="0"/>\r\n'
    return view((0.0, 0.0, -16.0), objects, (-1500.0, -2000.0, -3000.0), extra=display, fov=0.3,
                textures="\r\n" + "\r\n".join(textures) + "\r\n", shadows=False)


if __name__ == "__main__":
    for name, text in (("shapes.kvr", shapes_scene()), ("textured.kvr", textured_scene())):
        with open(os.path.join(HERE, "scenes", name), "w", newline="", encoding="latin-1") as out:
            out.write(text)

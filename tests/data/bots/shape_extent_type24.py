#!/usr/bin/env python3
"""Writes shape_extent_type24.txt: 1,000 seeded parameter sets of a type-24 part and the
height ShapeExtent must give for each, computed here independently in double precision.

Each line holds a, b, c, e, f (the part's first five parameters, float32 values) and the
expected mode-1 extent (twice the height, rounded to float32), all as %.9g text.

    D = b^2 + e^2 c^2 - f^2
    D >= 0: g = e^2 c^2 / a^2 + 1, s = sqrt(f^2 + g D), q = D / (f + s),
            height = c sqrt(1 - q^2 / a^2)
    D <  0: height = c

Sets whose height is not a real number are skipped; the file says how many it keeps.
"""
import math
import random
import struct


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def height(a, b, c, e, f):
    d = b * b + e * e * c * c - f * f
    if d < 0.0:
        return c
    g = e * e * c * c / (a * a) + 1.0
    s = math.sqrt(f * f + g * d)
    q = d / (f + s)
    inner = 1.0 - q * q / (a * a)
    if inner < 0.0:
        return None
    return c * math.sqrt(inner)


def main():
    rng = random.Random(24)
    lines = []
    while len(lines) < 1000:
        a = f32(rng.uniform(0.2, 3.0))
        b = f32(rng.uniform(-3.0, 3.0))
        c = f32(rng.uniform(0.1, 3.0))
        e = f32(rng.uniform(-2.0, 2.0))
        f = f32(rng.uniform(-3.0, 3.0))
        h = height(a, b, c, e, f)
        if h is None:
            continue
        lines.append('%.9g %.9g %.9g %.9g %.9g %.9g' % (a, b, c, e, f, f32(2.0 * h)))
    with open('shape_extent_type24.txt', 'w') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()

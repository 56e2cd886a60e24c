#!/usr/bin/env python3
"""Writes fit_part_to_part.txt: 1,000 seeded cases of fitting a part's dimensions to a
reference part's half extents, and the dimensions the fit must give, computed here
independently from the rules of the fit, with float32 stores and double arithmetic.

Each line: modeA modeB, then the reference (shape type, count, parameters), the part
(shape type, count, parameters) and the expected parameters of the part, all as %.9g text.
The divisor is 0.01 and the scene scale 100 throughout.

Half extents (x, y, z) by shape type, a missing parameter reading 0:
    2 7 8 14 18 25: (p1, p0/2, p1)      3 15: (p0/2, p1/2, p2/2)
    4 16: (p1, p0/2, p2)                5: (p0, p1, p0)        9: (p0, p1, p2)
    20 21 22: (p1, p0, p1)              24: (p0, p2, p0)       other: (p0, p0, p0)
Ratios X = c.x / (d.x f), Y, Z alike; any ratio over 0 is 1.
"""
import random
import struct


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def half_extents(t, p):
    def g(i):
        return p[i] if i < len(p) else 0.0
    if t in (2, 7, 8, 14, 18, 25):
        return (g(1), 0.5 * g(0), g(1))
    if t in (3, 15):
        return (0.5 * g(0), 0.5 * g(1), 0.5 * g(2))
    if t in (4, 16):
        return (g(1), 0.5 * g(0), g(2))
    if t == 5:
        return (g(0), g(1), g(0))
    if t == 9:
        return (g(0), g(1), g(2))
    if t in (20, 21, 22):
        return (g(1), g(0), g(1))
    if t == 24:
        return (g(0), g(2), g(0))
    return (g(0), g(0), g(0))


def ratio(num, den):
    return num / den if den != 0.0 else 1.0


# Size parameters of type 24, which scale with the whole part.
TYPE24_SIZES = (0, 1, 2, 4)


def fit(mode_a, mode_b, ref_type, ref, part_type, part):
    f = f32(0.01)
    c = half_extents(ref_type, ref)
    d = half_extents(part_type, part)
    x, y, z = (ratio(c[i], d[i] * f) for i in range(3))
    a = {0: 1.0, 1: y, 2: ratio(c[0], d[1] * f), 3: ratio(c[2], d[1] * f)}.get(mode_a, y)
    if mode_b == 0:
        b = t = 1.0
    elif mode_b == 1:
        b = t = x
    elif mode_b == 2:
        b = t = ratio(c[1], d[0] * f)
    elif mode_b == 3:
        b = t = ratio(c[2], d[0] * f)
    elif mode_b == 4:
        b, t = a, z
    else:
        b, t = x, z
    if mode_a == 4:
        a = b
        if mode_b == 4:
            a = b = t = (x + y) / 2.0

    p = list(part)
    n = len(p)

    def mul(k, factor):
        if k < n:
            p[k] = f32(p[k] * factor)

    if part_type == 1:
        mul(0, b)
    elif part_type in (2, 8, 14, 18):
        mul(0, a); mul(1, b)
    elif part_type in (3, 9, 15):
        mul(0, b); mul(1, a); mul(2, t)
    elif part_type in (4, 16):
        mul(0, a); mul(1, b); mul(2, t)
    elif part_type == 5:
        mul(0, b); mul(1, a)
    elif part_type == 7:
        mul(1, b); mul(0, a); mul(0, a); mul(1, b)
    elif part_type in (20, 21, 22, 25):
        old0 = p[0] if n > 0 else 0.0
        if b != 1.0:
            for k in range(n - 1 if part_type == 25 else n):
                mul(k, b)
        new0 = p[0] if n > 0 else 0.0
        r = ratio(a * old0, new0)
        for k in {20: (2, 4, 5), 21: (3,), 22: (5,), 25: (4,)}[part_type]:
            mul(k, r)
        if n > 0:
            p[0] = f32(a * old0)
    elif part_type == 24:
        old2 = p[2] if n > 2 else 0.0
        if b != 1.0:
            s = f32(b)
            s = 0.2 / 100.0 if s < 0.2 / 100.0 else min(s, 10.0)
            for k in TYPE24_SIZES:
                mul(k, s)
        if n > 2:
            p[2] = f32(a * old2)
    else:
        mul(0, a * a * a)
    return p


def params(rng, n):
    out = []
    for _ in range(n):
        out.append(0.0 if rng.random() < 0.05 else f32(rng.uniform(0.05, 3.0)))
    return out


def main():
    rng = random.Random(140)
    lines = []
    for _ in range(1000):
        mode_a = rng.randint(-1, 5)
        mode_b = rng.randint(-1, 5)
        ref_type = rng.randint(0, 30)
        part_type = rng.randint(0, 30)
        ref = params(rng, rng.randint(1, 8))
        part = params(rng, rng.randint(0, 8))
        out = fit(mode_a, mode_b, ref_type, ref, part_type, part)
        fields = [mode_a, mode_b, ref_type, len(ref)] + ref + [part_type, len(part)] + part + out
        lines.append(' '.join('%.9g' % v for v in fields))
    with open('fit_part_to_part.txt', 'w') as out_file:
        out_file.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()

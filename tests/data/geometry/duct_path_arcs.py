#!/usr/bin/env python3
"""Writes duct_path_arcs.txt: 1,000 seeded circular arcs and what the duct path routines must
give for each, computed here independently in double precision (plain Python).

An arc leaves point A along the unit direction tA and passes through point B. A and B are
float32 values; tA is stored as its stereographic image (u, v), two float32 values, and read
back as k = 2 / (u^2 + v^2 + 1), tA = (u k, v k, k - 1).

Each line holds, as %.17g text:
    ax ay az u v bx by bz   (the inputs)
    L                       arc length: c = |B - A|, k = tA . (B - A) / c,
                            L = (pi/2 - asin k) c / sqrt(1 - k^2)  (c when k >= 1)
    mx my mz                middle point: d = B - A, S = tA + tB, D = tA - tB,
                            w = (|d|^2 / 2) / (d.S + sqrt((d.S)^2 + |d|^2 |D|^2 - (d.D)^2)),
                            v = -w (d.D) / |d|^2, M = (A + B) / 2 + w D + v d
    tmx tmy tmz             unit direction at M: tA reflected about e = M - A
    tbx tby tbz             unit direction at B: tA reflected about d

tB, the direction B takes from A, is the end tangent of the arc: tA reflected about the chord.
As a check independent of those formulas, the script also asserts that M lies on the circle
through A tangent to tA (its centre found from the perpendicular bisector) and halfway along
the arc, and that the arc length agrees with radius times angle.
Arcs whose k is below -0.5 (more than about 240 degrees of turn) are skipped.
"""
import math
import random
import struct


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def add(a, b):
    return [a[i] + b[i] for i in range(3)]


def sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def scale(a, s):
    return [a[i] * s for i in range(3)]


def dot(a, b):
    return sum(a[i] * b[i] for i in range(3))


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def norm(a):
    return math.sqrt(dot(a, a))


def unit(a):
    return scale(a, 1.0 / norm(a))


def reflect(t, d):
    return sub(scale(d, 2.0 * dot(t, d) / dot(d, d)), t)


def stereographic(p):
    p = unit(p)
    den = norm(p) + p[2]
    return f32(p[0] / den), f32(p[1] / den)


def inverse_stereographic(u, v):
    k = 2.0 / (u * u + v * v + 1.0)
    return [u * k, v * k, k - 1.0]


def check_on_circle(a, ta, b, m, length):
    # The circle's centre lies on the line through A square to tA, in the plane of tA and d,
    # at the distance r where it is as far from B as from A.
    d = sub(b, a)
    n = cross(ta, d)
    if norm(n) < 1e-9:
        return
    toward = unit(cross(n, ta))
    r = dot(d, d) / (2.0 * dot(d, toward))
    centre = add(a, scale(toward, r))
    assert abs(norm(sub(m, centre)) - abs(r)) < 1e-9 * (1.0 + abs(r))
    ra = unit(sub(a, centre))
    rm = unit(sub(m, centre))
    rb = unit(sub(b, centre))
    half = math.acos(max(-1.0, min(1.0, dot(ra, rm))))
    other = math.acos(max(-1.0, min(1.0, dot(rm, rb))))
    assert abs(half - other) < 1e-7
    assert abs(length - abs(r) * (half + other)) < 1e-7 * (1.0 + length)


def main():
    rng = random.Random(122)
    lines = []
    while len(lines) < 1000:
        a = [f32(rng.uniform(-5.0, 5.0)) for _ in range(3)]
        b = [f32(rng.uniform(-5.0, 5.0)) for _ in range(3)]
        u, v = stereographic([rng.gauss(0.0, 1.0) for _ in range(3)])
        ta = inverse_stereographic(u, v)
        d = sub(b, a)
        c = norm(d)
        if c < 0.1:
            continue
        k = dot(ta, d) / c
        if k < -0.5:
            continue
        length = c if k >= 1.0 else (math.pi / 2.0 - math.asin(k)) * c / math.sqrt(1.0 - k * k)
        tb = reflect(ta, d)
        s = add(ta, tb)
        dd = sub(ta, tb)
        ds = dot(d, s)
        ddd = dot(d, dd)
        w = (dot(d, d) / 2.0) / (ds + math.sqrt(ds * ds + dot(d, d) * dot(dd, dd) - ddd * ddd))
        vv = -w * ddd / dot(d, d)
        m = add(add(scale(add(a, b), 0.5), scale(dd, w)), scale(d, vv))
        tm = unit(reflect(ta, sub(m, a)))
        check_on_circle(a, ta, b, m, length)
        values = a + [u, v] + b + [length] + m + tm + unit(tb)
        lines.append(' '.join('%.17g' % x for x in values))
    with open('duct_path_arcs.txt', 'w') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()

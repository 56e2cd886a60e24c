#!/usr/bin/env python3
"""Writes breeding_cases.txt: 200 seeded breeding cases and what breeding the working row must
give, computed here independently from the written rules of the breeding cycle (value
mutation, parent-element matching, element re-picking, the gene pool, the choice lists and the
row breeding itself).

The generator is the C runtime's: state = state * 214013 + 2531011 (mod 2^32), value
(state >> 16) & 0x7FFF.

Every case starts the same way on both sides:
  1. seed the generator with the case's table seed and fill the tables in this order:
     the eight parameter tables, each 13 x 22 floats in index order, value from one draw r:
       bt:            1 if r % 6 == 0, else 28 if r % 13 == 1, else 45 if r % 50 == 2,
                      else r % 14
       vt, yt, ft:    r % 47 - 1
       the others:    0 if r % 9 == 0, else (r % 11 - 5) * 1000 if r % 4 == 0,
                      else r % 20001 - 10000
     then work tables 0 and 1, 13 x 22 floats each, rand() % 14;
  2. set the case's masks, rows, rates and modes (the "case" line), breedStatus 1, and
     genePoolCount = CollectGenePool(); then LoadChoiceLists();
  3. seed the generator with the case's breeding seed and breed the working row.

Each case is two lines:
  case <tableSeed> <breedSeed> <keepMaskA> <keepMaskB> <varyMaskA> <varyMaskB>
       <keepMaskASaved> <parentMask> <sourceRow> <parentCount> <11 parent row bases>
       <parentRate> <repickRate> <singlePairRate> <mutateRate> <variation factor>
       <packed setting 5> <pickMode> <matchLimit>
  expect <the 8 x 22 floats of row 0, table by table> <21 forced-slot words>
         <breedStatus> <genePoolCount> <the next value the generator gives>

A source entry outside the tables (a base near row 0 moved by a match) is not copied, and a
column test that would read outside the tables fails, as the engine does.
"""
import random
import struct

TABLE_FLOATS = 13 * 22


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def c_div(a, b):
    """C integer division (toward zero)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def c_trunc(x):
    return int(x)


class Crt:
    def __init__(self):
        self.state = 1

    def seed(self, s):
        self.state = s & 0xFFFFFFFF

    def rand(self):
        self.state = (self.state * 214013 + 2531011) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF


STYLE_CODES = [
    [1, 3, 4, 6, 7, 8, 9, 10, 12, 16, 33, 34],
    [3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 19, 20, 22],
    [2, 3, 4, 5, 6, 7, 8, 19, 20, 21, 22, 23, 24, 25, 26, 34],
    [1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 16, 17, 19, 20, 21, 23],
    [1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 16, 17, 19, 20, 21, 23],
    [19, 20, 21, 22, 23, 24, 25, 26],
    [3, 4, 5, 8, 9, 10, 19, 20],
    [1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 16, 17, 19, 20, 21, 23],
    [1, 3, 4, 5, 6, 7, 9, 12],
    [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 17, 18, 33, 34],
    [3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 19, 20, 22],
    [2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 19, 20, 22],
    [1, 3, 4, 6, 7, 8, 9, 12, 33, 34],
    [2, 3, 4, 5, 6, 7, 8, 19, 20, 21, 22, 23, 24, 25, 26, 34],
    [8, 9, 10, 34],
    [1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 16, 17, 19, 20, 21, 23],
]
STYLES = {1: (0, 1, 2, 3), 2: (8, 6, 14, 4), 3: (12, 10, 5, 7), 4: (9, 11, 13, 15)}

BT, VT, YT, FT, DVA, DVB, FVA, FVB = range(8)


def bit(mask, e):
    """Element e of an element mask: bit (e mod 8) of byte 3 - e div 8 of its stored bytes,
    the bytes stored most significant first."""
    if e < 0 or e > 31:
        return False
    stored = mask.to_bytes(4, 'big')
    return (stored[3 - e // 8] >> (e % 8)) & 1 == 1


def pick(r, n):
    if n < 1:
        n = 1
    k = r // (32767 // n)
    return min(max(k, 0), n - 1)


def outside(v):
    return not (0.0 <= v <= 44.0)


class Engine:
    def __init__(self, crt):
        self.crt = crt
        self.t = [[0.0] * TABLE_FLOATS for _ in range(8)]
        self.work = [[0.0] * TABLE_FLOATS for _ in range(8)]
        self.pool = [[0.0] * 8 for _ in range(57)]
        self.pool_rows = [[0.0] * 8 for _ in range(3)]
        self.pool_count = 0
        self.status = 0
        self.forced = [0] * 21

    # --- value mutation ---
    def snap(self, x):
        m = (abs(x) + 499) // 1000 * 1000
        return -m if x < 0 else m

    def mutate(self, value, amount, force, snap):
        rand = self.crt.rand
        whole = False
        v = value
        if value != 0 and not force:
            whole = value % 1000 == 0
        else:
            v = rand() - 16384
            if rand() > 16384:
                v = c_div(v, 16)
        result = v
        if amount != 0.0:
            g = self.factor
            if abs(g) < 1:
                g = 1.0
            if rand() > 16384:
                hi = min(abs(g * v), 6.5e7)
                lo = min(abs(v), 6.5e7)
            else:
                hi = min(abs(v), 6.5e7)
                lo = min(abs(v) / abs(g), 6.5e7)
            lo32 = f32(lo)
            d32 = f32(max(hi - lo, 0.0))
            r = rand()
            result = c_trunc(r * (d32 * 3.051944088384301e-5) + lo32)
            if v < 0:
                result = -result
            if self.packed5 < 0 and rand() > 16384:
                result = -result
        if snap:
            if rand() > 16384 and result > 500:
                return self.snap(result)
        if whole:
            return self.snap(result)
        return result

    # --- parent-element matching ---
    def find_matching(self, a, b, base, mode):
        found = []
        for c in range(2, 21):
            at = base + c
            if at < 0 or at >= TABLE_FLOATS:
                continue
            if bit(self.keep_a_saved, c):
                continue
            if a != 1 and self.work[0][at] != a:
                continue
            if mode == 2 and b != 1 and self.work[1][at] != b:
                continue
            found.append(c)
        if not found:
            return 0
        return base + found[pick(self.crt.rand(), len(found))]

    # --- re-picking ---
    def repick(self, which, row):
        t = self.t
        rand = self.crt.rand
        ua = not bit(self.keep_a, row)
        ub = not bit(self.keep_b, row)
        va = not bit(self.vary_a, row)
        vb = not bit(self.vary_b, row)
        if self.pool_count == 0:
            self.pool_count = 1
        bt_changed = yt_changed = False
        i = 0
        if which <= 0:
            if self.pick_mode == 0:
                i = pick(rand(), self.pool_count)
                e = self.pool[i]
                if ua:
                    t[BT][row], t[VT][row] = e[0], e[1]
                if ua or va:
                    t[DVA][row], t[DVB][row] = e[4], e[5]
            elif ua:
                t[BT][row] = float(self.choices[0][pick(rand(), self.counts[0])])
                bt_changed = True
        if which < 0 or which == 1:
            if self.pick_mode == 0:
                r = rand()
                if which == 1:
                    i = pick(r, self.pool_count)
                e = self.pool[i]
                if ub:
                    t[YT][row], t[FT][row] = e[2], e[3]
                if ub or vb:
                    t[FVA][row], t[FVB][row] = e[6], e[7]
            elif ub:
                t[YT][row] = float(self.choices[2][pick(rand(), self.counts[2])])
                yt_changed = True
        if bt_changed and outside(t[BT][row]):
            self.status = 0
        if yt_changed and outside(t[YT][row]):
            self.status = 0

    # --- gene pool and choice lists ---
    def collect(self):
        n = 0
        rows = 0
        for r in (1, 2, 3):
            if not bit(self.parent_mask, r - 1):
                continue
            before = n
            for c in range(20, 1, -1):
                x = r * 22 + c
                btv = self.t[BT][x]
                if btv == 1.0 or btv != btv:
                    continue
                self.pool[n] = [self.t[k][x] for k in range(8)]
                if outside(self.pool[n][BT]) or outside(self.pool[n][VT]):
                    self.status = 0
                if outside(self.pool[n][YT]) or outside(self.pool[n][FT]):
                    self.status = 0
                n += 1
            if n > before:
                self.pool_rows[rows] = [self.t[k][r * 22] for k in range(8)]
                rows += 1
        if n == 0:
            self.pool[0] = [0.0] * 8
            return 1
        return n

    def load_choices(self):
        style = self.pick_mode if 1 <= self.pick_mode <= 4 else 1
        self.choices = []
        self.counts = []
        for source in STYLES[style]:
            table = STYLE_CODES[source] + [-1] * (32 - len(STYLE_CODES[source]))
            if source == 0:
                table[len(STYLE_CODES[0]) + 1] = -2
            self.choices.append(table)
            self.counts.append(sum(1 for x in table if x >= 0))

    # --- row breeding ---
    def breed(self):
        t = self.t
        rand = self.crt.rand

        def locked_a(e):
            return bit(self.keep_a, e) and not bit(self.vary_a, e)

        def locked_b(e):
            return bit(self.keep_b, e) and not bit(self.vary_b, e)

        def in_tables(x):
            return 0 <= x < TABLE_FLOATS

        def passes(r, rate):
            return r < rate * 328

        self.forced = [0] * 21
        n = 0
        for e in range(21):
            if not locked_a(e):
                n += 2
            if not locked_b(e):
                n += 2
        if n < 1:
            n = 1
        s = rand() // (32767 // n)
        slot = 0
        done = False
        for e in range(21):
            if not locked_a(e):
                for f in (0, 1):
                    if slot == s:
                        self.forced[e] |= 1 << (8 * f)
                        done = True
                    slot += 1
                if done:
                    break
            if not locked_b(e):
                for f in (2, 3):
                    if slot == s:
                        self.forced[e] |= 1 << (8 * f)
                        done = True
                    slot += 1
                if done:
                    break
        rand()

        for i in range(21):
            for k in range(8):
                if in_tables(self.source_row + i):
                    t[k][i] = t[k][self.source_row + i]
            if locked_a(i) and locked_b(i):
                continue
            parents = min(max(self.parent_count, 1), 11)
            cand = self.parent_rows[pick(rand(), parents)]
            if rand() > self.rates[0] * 328:
                cand = 22
            col = rand() % 20 + 2
            further = 0
            while bit(self.keep_a, col) or not in_tables(cand + col) or t[BT][cand + col] == 1.0:
                r = rand()
                further += 1
                if further == 51:
                    col = i
                    break
                col = r % 20 + 2
            if cand == 22:
                col = i
            if i == 0:
                if passes(rand(), self.rates[0]) and cand != 22:
                    for k in (VT, YT, FT, DVA, DVB, FVA):
                        t[k][0] = t[k][cand]
                if cand == 22:
                    continue
                for k in (VT, YT, FT, DVA, DVB, FVA):
                    flag = passes(rand(), self.rates[1])
                    if passes(rand(), self.rates[3]):
                        t[k][0] = f32(self.mutate(int(t[k][0]), 2.0, flag, True))
                continue
            if i == 1:
                continue
            eflag = False
            if not (bit(self.keep_a, i) and bit(self.keep_b, i)):
                if self.match_limit != 0 and cand != 22:
                    m = self.find_matching(int(t[BT][i]), int(t[VT][i]), cand, self.match_limit)
                    cand = 22 if m == 0 else m - i
                mode = rand() // 16384
                if not passes(rand(), self.rates[2]):
                    mode = -1
                src = col + cand
                if mode in (0, -1) and not bit(self.keep_a, i):
                    if in_tables(src) and t[BT][src] != 1.0:
                        t[BT][i] = t[BT][src]
                        t[VT][i] = t[VT][src]
                        if outside(t[BT][i]) or outside(t[VT][i]):
                            self.status = 0
                    if passes(rand(), self.rates[1]) and self.pick_mode != 0:
                        if t[BT][i] == 1.0:
                            eflag = True
                        self.repick(mode, i)
                    if self.pick_mode != 0:
                        if (passes(rand(), self.rates[1]) or eflag) and t[BT][i] != 28.0:
                            t[VT][i] = float(self.choices[1][pick(rand(), self.counts[1])])
                    if in_tables(src):
                        t[DVA][i] = t[DVA][src]
                        t[DVB][i] = t[DVB][src]
                if mode in (1, -1) and not bit(self.keep_b, i):
                    if in_tables(src) and t[BT][src] != 1.0:
                        t[YT][i] = t[YT][src]
                        t[FT][i] = t[FT][src]
                    if (passes(rand(), self.rates[1]) or eflag) and self.pick_mode != 0:
                        self.repick(mode, i)
                    if self.pick_mode != 0:
                        if passes(rand(), self.rates[1]) or eflag:
                            t[FT][i] = float(self.choices[3][pick(rand(), self.counts[3])])
                    if in_tables(src):
                        t[FVA][i] = t[FVA][src]
                        t[FVB][i] = t[FVB][src]
                if self.pick_mode == 0:
                    if passes(rand(), self.rates[1]) or eflag:
                        self.repick(mode, i)
            if self.forced[i] == 0:
                continue
            flags = [(self.forced[i] >> (8 * f)) & 0xFF != 0 for f in range(4)]
            if not locked_a(i) and t[BT][i] != 28.0:
                for k, f in ((DVA, 0), (DVB, 1)):
                    if passes(rand(), self.rates[3]) or eflag or flags[f]:
                        t[k][i] = f32(self.mutate(int(t[k][i]), 2.0, eflag, True))
            if not locked_b(i):
                for k, f in ((FVA, 2), (FVB, 3)):
                    if passes(rand(), self.rates[3]) or eflag or flags[f]:
                        t[k][i] = f32(self.mutate(int(t[k][i]), 2.0, eflag, True))


def fill_tables(engine, crt):
    for k in range(8):
        for x in range(TABLE_FLOATS):
            r = crt.rand()
            if k == BT:
                if r % 6 == 0:
                    v = 1
                elif r % 13 == 1:
                    v = 28
                elif r % 50 == 2:
                    v = 45
                else:
                    v = r % 14
            elif k <= FT:
                v = r % 47 - 1
            elif r % 9 == 0:
                v = 0
            elif r % 4 == 0:
                v = (r % 11 - 5) * 1000
            else:
                v = r % 20001 - 10000
            engine.t[k][x] = float(v)
    for k in (0, 1):
        for x in range(TABLE_FLOATS):
            engine.work[k][x] = float(crt.rand() % 14)


def number(x):
    return str(int(x)) if x == int(x) else '%.9g' % x


def main():
    chooser = random.Random(20261212)
    crt = Crt()
    lines = []
    for case in range(200):
        table_seed = 1 + case * 7919
        breed_seed = 1 if case % 4 == 0 else 100 + case
        e = Engine(crt)
        crt.seed(table_seed)
        fill_tables(e, crt)

        def mask(density):
            return sum(1 << b for b in range(32) if chooser.random() < density)

        if case % 25 == 3:
            # every pair locked
            e.keep_a = e.keep_b = 0x1FFFFF
            e.vary_a = e.vary_b = 0
        else:
            e.keep_a = mask(chooser.choice([0.0, 0.2, 0.5, 0.9]))
            e.keep_b = mask(chooser.choice([0.0, 0.2, 0.5, 0.9]))
            e.vary_a = mask(chooser.choice([0.0, 0.1, 0.3]))
            e.vary_b = mask(chooser.choice([0.0, 0.1, 0.3]))
        e.keep_a_saved = mask(chooser.choice([0.0, 0.2, 0.6]))
        e.parent_mask = mask(0.4) & 0x3FF
        e.source_row = chooser.choice([0, 22, 44, 66, 88, 22, 44])
        parents = [r for r in range(1, 11) if bit(e.parent_mask, r - 1)]
        e.parent_rows = [e.source_row] * 11
        for n, r in enumerate(parents):
            e.parent_rows[n] = 22 * r
        e.parent_count = min(max(len(parents), 1), 10)
        e.rates = [float(chooser.choice([0, 10, 25, 50, 75, 100, 33.5])) for _ in range(4)]
        e.factor = chooser.choice([0.5, 1.0, 1.5, 2.0, 3.0])
        e.packed5 = chooser.choice([0, 5, -5])
        e.pick_mode = chooser.choice([0, 0, 1, 2, 3, 4, 7])
        e.match_limit = chooser.choice([0, 0, 1, 2])
        if case % 10 == 7:
            # no parents and source row 0: matched bases reach before the tables
            e.parent_mask = 0
            e.source_row = 0
            e.parent_rows = [0] * 11
            e.parent_count = 1
            e.rates[0] = 100.0
            e.match_limit = 1

        e.status = 1
        e.pool_count = e.collect()
        e.load_choices()
        crt.seed(breed_seed)
        e.breed()
        following = crt.rand()

        head = [table_seed, breed_seed, e.keep_a, e.keep_b, e.vary_a, e.vary_b, e.keep_a_saved,
                e.parent_mask, e.source_row, e.parent_count] + e.parent_rows
        head += [number(x) for x in e.rates] + [number(e.factor), e.packed5, e.pick_mode,
                                                 e.match_limit]
        lines.append('case ' + ' '.join(str(x) for x in head))
        row = [number(e.t[k][i]) for k in range(8) for i in range(22)]
        lines.append('expect ' + ' '.join(row + [str(x) for x in e.forced] +
                                           [str(e.status), str(e.pool_count), str(following)]))
    with open('breeding_cases.txt', 'w') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()

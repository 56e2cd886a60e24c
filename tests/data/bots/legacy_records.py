#!/usr/bin/env python3
"""Writes the legacy bot records of the tests and the fuzz corpus, and what loading each must
give, computed here from the record layouts independently of the engine.

Inputs go to legacy/ (the fuzz corpus, replayed by CTest): single parts as text ("gen_*.txt"),
as "A" and "@" binary records, and multi-part records mixing the three. For each input,
legacy_expected/<name>.txt holds, one item a line:

    input <path below this folder>
    result <what the document's legacy reader returns>
    partIndex <the engine's result for the last part>
    morph <the 60 words of the five morph tables>          (multi-part records only)
    part <row>                                              then, for that row:
    rows <176 float bit patterns, table by table, in hex>
    curves <10 float bit patterns>
    values <17 float bit patterns>
    mesh <the 256-byte mesh name record, in hex>
    slider <the 2,060-byte slider block, in hex>
    record <the last part in "A" form as the engine keeps it, in hex>

Run it from anywhere; it rewrites every file it owns.

Layouts (little-endian):
  "A" record, 3,204 bytes ("@": 2,880, same layout, no part values or mesh name):
    0 form byte; 4 tag 1000, 8 size 704, 12 eight rows of 22 f32;
    716 tag 2000, 720 size 308, 724 seven slider entries of 11 words
      (i32 type, f32 min, max, val1, val2, inc, i32 line, i32 item, f32 off1, fact, off2);
    1032 tag 2100, 1036 size 364, 1040 ten f32 curves, 1080 fourteen f32 part values,
      1136 three u32 part values, 1148 the 256-byte mesh name;
    1404 tag 2200, 1408 size 1792, 1412 seven 256-byte names.
  A part read from text continues at 3204 with tag 3000, the byte count of the text after
  the slider entries, those bytes and a NUL.
  Slider block, 2,060 bytes: u16 type[7], line[7], item[7], 2 unused bytes, f32 min[7],
  max[7], val1[7], val2[7], off1[7], fact[7], off2[7], inc[7], then seven 256-byte names.
  Multi-part record: i32 form 2, i32 part count, six words, five tables of 12 i32 (morph rows,
  flags, a third table, kinds, lengths), then each part as u32 length and bytes.

Text form: tokens end at a comma, carriage return, colon or NUL. 176 integers (atol) fill the
rows column by column across the eight tables; two tokens are skipped; seven slider entries
follow (type, name, min, max, val1 [":" val2], inc, line, item). The trailer then gives up to
seven groups g0..g4 (defaults 0, 1, 0, 0, 0): from line 2 on a comma-ended token, from line 3
on a CR-ended one too, is the next value (index wraps after five; "d" at the end gives 1; a g1
of 0 gives 1); from line 3 on a token ending in "*" starts the next group. Lines count from the
start of the text. Each slider then takes its group:
  g4 == 0: v = (v + g0) * g1 for min, max, val1, val2; g0 == -23 gives off1, fact, off2 =
           0, -0.23, -100, otherwise g0, g1, g3;
  g4 != 0: v = v * g1 + g0; off1, fact, off2 = g0, g1, 0;
  then min > max negates the four values and the type.
curves 0..8 = 1, curve 9 = ft column 1 x 0.001 within [2, 16]; part value 14 = -1, the rest 0;
the mesh name follows the vt column 1 shape code.
"""
import os
import random
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
INPUTS = os.path.join(HERE, 'legacy')
EXPECTED = os.path.join(HERE, 'legacy_expected')

TABLES, ROWS, COLUMNS, SLIDERS, NAME = 8, 13, 22, 7, 256
CURVES, VALUES = 10, 17
SLIDER_BLOCK = 2060


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def f32_bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def i32(v):
    return struct.pack('<i', v)


def fl(v):
    return struct.pack('<f', v)


def trunc_i32(x):
    if not (-2147483649.0 < x < 2147483648.0):
        return -2147483648
    return int(x)


def name_bytes(raw):
    """A 256-byte name: at most 255 bytes of raw, then zeros."""
    raw = raw[:NAME - 1]
    return raw + bytes(NAME - len(raw))


def c_atol(token):
    m = re.match(rb'[ \t\n\v\f\r]*([+-]?)([0-9]*)', token)
    digits = m.group(2)
    value = int(digits) if digits else 0
    value = min(value, 2 ** 31)
    if m.group(1) == b'-':
        value = -value
    return max(-2 ** 31, min(2 ** 31 - 1, value))


def c_atof(token):
    m = re.match(rb'[ \t\n\v\f\r]*([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)', token)
    return float(m.group(1)) if m else 0.0


MESH_BY_CODE = {0: 'Cone-48-48-12', 1: 'Box-48-48-48', 10: 'Box-48-48-48', 7: 'Box-48-24-48',
                8: 'Torus-48-04', 9: 'Torus-48-08', 12: 'Ellipsoid-48-24-48'}
for code in (2, 3, 4, 5, 6):
    MESH_BY_CODE[code] = 'Cylinder-48-24'


def mesh_record(code):
    name = MESH_BY_CODE.get(code, 'Sphere-48')
    return name_bytes(('%s@%s' % (name, name)).encode())


class Part:
    """What one description gives its row."""

    def __init__(self):
        self.rows = [[0.0] * COLUMNS for _ in range(TABLES)]
        # type, min, max, val1, val2, inc, line, item, off1, fact, off2
        self.sliders = [[0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 0.0, 0.0, 0.0] for _ in range(SLIDERS)]
        self.names = [bytes(NAME) for _ in range(SLIDERS)]
        self.curves = [0.0] * CURVES
        self.values = [0.0] * VALUES
        self.mesh = bytes(NAME)
        self.record = b''

    def slider_block(self):
        out = bytearray(SLIDER_BLOCK)
        for e, s in enumerate(self.sliders):
            struct.pack_into('<H', out, 2 * e, s[0] & 0xFFFF)
            struct.pack_into('<H', out, 14 + 2 * e, s[6] & 0xFFFF)
            struct.pack_into('<H', out, 28 + 2 * e, s[7] & 0xFFFF)
            for offset, field in ((44, 1), (72, 2), (100, 3), (128, 4), (156, 8), (184, 9),
                                  (212, 10), (240, 5)):
                struct.pack_into('<f', out, offset + 4 * e, s[field])
            out[268 + NAME * e:268 + NAME * (e + 1)] = self.names[e]
        return bytes(out)


def entry_bytes(s):
    return (i32(s[0]) + fl(s[1]) + fl(s[2]) + fl(s[3]) + fl(s[4]) + fl(s[5]) + i32(s[6]) +
            i32(s[7]) + fl(s[8]) + fl(s[9]) + fl(s[10]))


def a_record(part):
    out = bytearray(b'A' + bytes(3))
    out += u32(1000) + u32(704)
    for t in range(TABLES):
        for c in range(COLUMNS):
            out += fl(part.rows[t][c])
    out += u32(2000) + u32(308)
    for s in part.sliders:
        out += entry_bytes(s)
    out += u32(2100) + u32(364)
    for v in part.curves:
        out += fl(v)
    for v in part.values[:14]:
        out += fl(v)
    for v in part.values[14:]:
        out += u32(trunc_i32(v))
    out += part.mesh
    out += u32(2200) + u32(1792)
    for n in part.names:
        out += n
    assert len(out) == 3204
    return bytes(out)


# ---- the text form, re-computed ----

SEPARATORS = b',\r:\0'


def tokens(text):
    """(token, separator or None at the end, line, position after it)."""
    pos, line = 0, 1
    while pos < len(text):
        end = pos
        while end < len(text) and text[end] not in SEPARATORS:
            end += 1
        sep = text[end] if end < len(text) else None
        yield text[pos:end], sep, line, min(end + 1, len(text))
        if sep == 13:
            line += 1
        pos = end + 1


def parse_text(text):
    stream = tokens(text)
    part = Part()
    position = 0
    for c in range(COLUMNS):
        for t in range(TABLES):
            token, _, _, position = next(stream)
            part.rows[t][c] = f32(float(c_atol(token)))

    def take():
        nonlocal position
        item = next(stream, None)
        if item is not None:
            position = item[3]
        return item

    # type, name, min, max, val1 (val2 after a colon), inc, line, item
    plan = ((0, c_atol), (None, None), (1, c_atof), (2, c_atof), (3, c_atof), (5, c_atof),
            (6, c_atol), (7, c_atol))
    going = all(take() is not None for _ in range(2))
    for e in range(SLIDERS):
        s = part.sliders[e]
        for field, read in plan:
            item = take() if going else None
            going = item is not None
            if not going:
                break
            if field is None:
                part.names[e] = name_bytes(item[0])
            elif read is c_atol:
                s[field] = read(item[0])
            else:
                s[field] = f32(read(item[0]))
            if field == 3 and item[1] == ord(':'):
                item = take()
                going = item is not None
                if not going:
                    break
                s[4] = f32(c_atof(item[0]))
    rest_start = position

    groups = [[0.0, 1.0, 0.0, 0.0, 0.0] for _ in range(SLIDERS)]
    g, k = 0, 0
    for token, sep, line, _ in tokens(text[rest_start:]):
        if g >= SLIDERS:
            break
        line += text[:rest_start].count(b'\r')
        last = token[-1:] if token else b''
        if line >= 3 and last == b'*':
            g, k = g + 1, 0
            continue
        if (line >= 2 and sep == ord(',')) or (line >= 3 and sep == 13):
            value = 1.0 if last == b'd' else c_atof(token)
            if k == 1 and value == 0.0:
                value = 1.0
            groups[g][k] = value
            k = (k + 1) % 5

    for s, (g0, g1, g2, g3, g4) in zip(part.sliders, groups):
        if g4 == 0.0:
            for i in (1, 2, 3, 4):
                s[i] = f32((s[i] + g0) * g1)
            s[8], s[9], s[10] = (0.0, f32(-0.23), -100.0) if g0 == -23.0 else (
                f32(g0), f32(g1), f32(g3))
        else:
            for i in (1, 2, 3, 4):
                s[i] = f32(s[i] * g1 + g0)
            s[8], s[9], s[10] = f32(g0), f32(g1), 0.0
        if s[1] > s[2]:
            for i in (1, 2, 3, 4):
                s[i] = -s[i]
            s[0] = -s[0]

    part.curves = [1.0] * 9 + [f32(min(max(part.rows[3][1] * 0.001, 2.0), 16.0))]
    part.values[14] = -1.0
    part.mesh = mesh_record(trunc_i32(part.rows[1][1]))
    rest = text[rest_start:]
    part.record = a_record(part) + u32(3000) + u32(len(rest)) + rest + b'\0'
    return part


def parse_binary(data):
    part = Part()
    for t in range(TABLES):
        for c in range(COLUMNS):
            part.rows[t][c] = struct.unpack_from('<f', data, 12 + 4 * (t * COLUMNS + c))[0]
    for e in range(SLIDERS):
        w = struct.unpack_from('<ifffffiifff', data, 724 + 44 * e)
        part.sliders[e] = list(w)
    part.curves = list(struct.unpack_from('<10f', data, 1040))
    if data[0:1] == b'@':
        part.values[14] = -1.0
        part.mesh = mesh_record(11)
    else:
        part.values = list(struct.unpack_from('<14f', data, 1080)) + [
            f32(float(v)) for v in struct.unpack_from('<3I', data, 1136)]
        part.mesh = name_bytes(data[1148:1404])
    for e in range(SLIDERS):
        part.names[e] = name_bytes(data[1412 + NAME * e:1412 + NAME * (e + 1)])
    part.record = b'A' + data[1:]
    return part


def parse(data):
    return parse_text(data) if data[0] < 0x40 else parse_binary(data)


# ---- the inputs ----

def text_description(rows, sliders, trailer, tail=b''):
    """rows: 8 tables of 22 integers; sliders: 7 lists of field texts; trailer: lines."""
    lines = [b','.join(b'%d' % rows[t][c] for t in range(TABLES)) for c in range(COLUMNS)]
    lines.append(b'SLIDERS,7')
    for s in sliders:
        lines.append(b','.join(s))
    lines += trailer
    text = b'\r\n'.join(lines) + b'\r\n'
    text += tail[:max(0, 4990 - len(text))]
    assert 500 <= len(text) <= 5000, len(text)
    assert text.count(b'\r') >= 25 and text.count(b',') >= 200
    return text


def bot_rows(rng, mode, shape_code, ft1):
    rows = [[rng.randrange(-5000, 50000) for _ in range(COLUMNS)] for _ in range(TABLES)]
    rows[0][0] = mode
    rows[1][1] = shape_code
    rows[3][1] = ft1
    return rows


SLIDER_TEXTS = [
    [b'3', b'Leaf size', b'10', b'90', b'50:60', b'2.5', b'1', b'4'],
    [b'5', b'Stem', b'-1.5', b'2.25e1', b'0.5', b'0.125', b'70000', b'-2'],
    [b'7', b'Reach', b'0', b'40', b'12:8.5', b'1', b'2', b'3'],
    [b'-2', b'Curl', b'1', b'3', b'2', b'0.5', b'3', b'1'],
    [b'9', b'Twist angle', b'-90', b'90', b'0:45', b'15', b'4', b'9'],
    [b'11', b'Fan', b'0.1', b'0.9', b'0.5', b'0.1', b'5', b'2'],
    [b'1', b'Seed', b'1', b'100', b'7', b'1', b'6', b'8'],
]

# One group per slider: g0 of -23; g4 set; a negative factor that reverses the range; "d"
# and a g1 of 0; six values, the last wrapping onto g0; a CR-ended value and a value on the
# next line; the last slider keeps the defaults.
TRAILER = [
    b'-23,2,0,7,0,*',
    b'10,0.5,0,3,1,*',
    b'5,-2,0,4,0,*',
    b'3d,0,1e1,2.5,0,*',
    b'1,2,3,4,0,9,*',
    b'0.25,4,0,1',
    b'2,*',
]


def write(name, data):
    with open(os.path.join(INPUTS, name), 'wb') as f:
        f.write(data)


def expect(name, data, result, part_index, parts, morph=None):
    # Loading resets the growth state, which in an engine without a preview strip clears
    # element 0 of curve 8: row 0's value.
    for row, part in parts:
        if row == 0:
            part.curves[8] = 0.0
    lines = ['input legacy/%s' % name, 'result %d' % result, 'partIndex %d' % part_index]
    if morph is not None:
        lines.append('morph ' + ' '.join(str(v) for v in morph))
    for row, part in parts:
        lines.append('part %d' % row)
        lines.append('rows ' + ' '.join('%08x' % f32_bits(part.rows[t][c])
                                        for t in range(TABLES) for c in range(COLUMNS)))
        lines.append('curves ' + ' '.join('%08x' % f32_bits(v) for v in part.curves))
        lines.append('values ' + ' '.join('%08x' % f32_bits(v) for v in part.values))
        lines.append('mesh ' + part.mesh.hex())
        lines.append('slider ' + part.slider_block().hex())
    lines.append('record ' + parts[-1][1].record.hex())
    base = os.path.splitext(name)[0]
    with open(os.path.join(EXPECTED, base + '.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


def single(name, data):
    part = parse(data)
    write(name, data)
    mode = trunc_i32(part.rows[0][0])
    expect(name, data, len(part.record), max(mode, 0), [(0, part)])


def binary_record(rng, form, mode):
    size = 3204 if form == b'A' else 2880
    out = bytearray(rng.randrange(256) for _ in range(size))
    out[0:1] = form
    struct.pack_into('<II', out, 4, 1000, 704)
    for k in range(TABLES * COLUMNS):
        struct.pack_into('<f', out, 12 + 4 * k, f32(rng.uniform(-1000.0, 1000.0)))
    struct.pack_into('<f', out, 12, float(mode))
    struct.pack_into('<II', out, 716, 2000, 308)
    for e in range(SLIDERS):
        struct.pack_into('<ifffffiifff', out, 724 + 44 * e, rng.randrange(-70000, 70000),
                         *[f32(rng.uniform(-50, 50)) for _ in range(5)],
                         rng.randrange(-2 ** 31, 2 ** 31), rng.randrange(0, 2 ** 20),
                         *[f32(rng.uniform(-5, 5)) for _ in range(3)])
    struct.pack_into('<II', out, 1032, 2100, 364)
    for k in range(CURVES):
        struct.pack_into('<f', out, 1040 + 4 * k, f32(rng.uniform(0.0, 20.0)))
    if form == b'A':
        struct.pack_into('<3I', out, 1136, 7, 0xFFFFFFFF, 123456789)
        # A mesh name and a slider name that fill their 256 bytes: each keeps 255 of them.
        out[1148:1404] = b'M' * 256
        out[1412:1412 + 256] = b'N' * 256
    struct.pack_into('<II', out, 1404, 2200, 1792)
    for e in range(1, SLIDERS):
        start = 1412 + NAME * e
        if start >= size:
            break
        label = b'Slider %d' % e
        out[start:start + len(label) + 1] = label + b'\0'
    return bytes(out)


def multi(name, parts, morph):
    out = bytearray(i32(2) + i32(len(parts)) + bytes(24))
    for v in morph:
        out += i32(v)
    for p in parts:
        out += u32(len(p)) + p
    assert len(out) > 5000
    write(name, bytes(out))
    parsed = [(k + 1, parse(p)) for k, p in enumerate(parts)]
    expect(name, bytes(out), len(parsed[-1][1].record), 0, parsed, morph)


def main():
    os.makedirs(INPUTS, exist_ok=True)
    os.makedirs(EXPECTED, exist_ok=True)
    rng = random.Random(61)

    torus = text_description(bot_rows(rng, 4, 8, 7000), SLIDER_TEXTS, TRAILER)
    single('gen_text_torus.txt', torus)
    single('gen_text_cone.txt',
           text_description(bot_rows(rng, 1, 0, 500), SLIDER_TEXTS, TRAILER[:3] + [b'4,4,4,4']))
    single('gen_text_unknown_shape.txt',
           text_description(bot_rows(rng, 6, -1, 20000), SLIDER_TEXTS[::-1], TRAILER[::-1]))
    single('gen_text_shape14.txt',
           text_description(bot_rows(rng, 2, 14, 3000), SLIDER_TEXTS, [b'-23,0,0,0,0,*'] * 7))
    # Near the text's limit: the kept record runs far past 5,000 bytes.
    long_tail = b''.join(b'note %04d,kept in the record only\r\n' % i for i in range(100))
    long_text = text_description(bot_rows(rng, 3, 12, 16000), SLIDER_TEXTS, TRAILER, long_tail)
    single('gen_text_long.txt', long_text)

    a_form = binary_record(rng, b'A', 5)
    at_form = binary_record(rng, b'@', 9)
    single('gen_binary_a.bin', a_form)
    single('gen_binary_at.bin', at_form)

    morph = ([1, 2, 3] + [0] * 9 + [4, 4, 0] + [0] * 9 + [7, 8, 9] + [0] * 9 +
             [1, 2, 2] + [0] * 9 + [30, 45, 10] + [0] * 9)
    multi('gen_multi_mixed.bin', [torus, a_form, at_form], morph)
    second = text_description(bot_rows(rng, 12, 9, 2500), SLIDER_TEXTS, TRAILER[2:])
    multi('gen_multi_text.bin', [long_text, second, torus],
          [2, 1, 0] + [0] * 9 + [0] * 12 + [0] * 12 + [2, 1] + [0] * 10 + [5, 1] + [0] * 10)


if __name__ == '__main__':
    main()

"""The showcase's own texture images, drawn here from arithmetic alone (no outside artwork and
no library beyond Python's own), so that the same bytes come out on every run:

planks(): light wood boards with grain, seamless both ways, laid flat on the table;
marble(): pale marble with dark veins and a height map of the veins for the bump map;
terrazzo(): coloured stone chips set in a cream ground, for the box.

Each returns a texture record for the scene file's "Textures" element. The picture is stored as
raw 32-bit words (alpha, red, green, blue from the high byte down, little-endian) with its width
and height; no "Versa" element is written, so the loader builds the mapping of a mapped texture
itself.
"""
import base64
import math
import struct

from gizmo_xml import f32


def _hash(x, y, seed):
    """A repeatable pseudo-random value in [0, 1) for the lattice point (x, y)."""
    h = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return (h ^ (h >> 16)) / 4294967296.0


def _noise(x, y, period_x, period_y, seed):
    """Smooth value noise that repeats every period_x by period_y lattice cells."""
    ix, iy = math.floor(x), math.floor(y)
    fx, fy = x - ix, y - iy
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)

    def at(dx, dy):
        return _hash((ix + dx) % period_x, (iy + dy) % period_y, seed)

    top = at(0, 0) + (at(1, 0) - at(0, 0)) * sx
    bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * sx
    return top + (bottom - top) * sy


def _turbulence(u, v, base, octaves, seed):
    """Sum of noise octaves at u, v in [0, 1), repeating with the image."""
    total, amplitude, weight = 0.0, 1.0, 0.0
    for octave in range(octaves):
        cells = base << octave
        total += amplitude * _noise(u * cells, v * cells, cells, cells, seed + octave)
        weight += amplitude
        amplitude *= 0.5
    return total / weight


def _mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def _byte(value):
    return max(0, min(255, int(round(value))))


def _b64(data):
    text = base64.b64encode(data).decode("ascii")
    return "\r\n".join(text[i:i + 76] for i in range(0, len(text), 76))


def _pixels_xml(width, height, shade):
    """The raw "ImgBuf" of the picture shade(u, v) -> (r, g, b), and the heights it returns
    as a fourth value when it has any."""
    words, heights = bytearray(), bytearray()
    for y in range(height):
        for x in range(width):
            r, g, b, *h = shade((x + 0.5) / width, (y + 0.5) / height)
            words += struct.pack("<I", 0xFF000000 | _byte(r) << 16 | _byte(g) << 8 | _byte(b))
            if h:
                heights.append(_byte(h[0]))
    image = f'<ImgBuf Width="{width}" Height="{height}">{_b64(bytes(words))}</ImgBuf>'
    bump = f"\r\n<BumpBuf>{_b64(bytes(heights))}</BumpBuf>" if heights else ""
    return image + bump


def _record(name, kind, shade, size, bump=0, scale=1.0, tiles=2.0, circle=2.0, shine=(0.08, 0.8)):
    mapped = 1 if kind == 1 else 0
    return (
        f'<KV_TEXTURE version="1.0">\r\n<Name>{name}</Name>\r\n<Type>{kind}</Type>\r\n'
        f'<Specular spf="{f32(shine[0])}" spa="{f32(shine[1])}"/>\r\n'
        f'<ObjMap scale="{f32(scale)}" cTiles="{f32(tiles)}" pCircle="{f32(circle)}" '
        f'ta="{f32(math.pi)}" taR="{f32(math.pi)}" d="{mapped}"/>\r\n'
        f"<Bump>{bump}</Bump>\r\n"
        f'<Glow on="0" glv="{f32(1.0)}" glc="16777215"/>\r\n'
        "<Image>\r\n<iForceAlpha>0</iForceAlpha>\r\n"
        f"{_pixels_xml(size, size, shade)}\r\n"
        "</Image>\r\n</KV_TEXTURE>")


def _plank(u, v):
    """Four boards across, each with its own tone and grain that runs along v."""
    boards = 4
    board = math.floor(u * boards)
    across = u * boards - board
    tone = _hash(board, 7, 11)
    # Grain: rings bent by low noise, with fine streaks along the board.
    # Noise stretched along the board, so that the grain runs lengthways.
    bend = (_noise(u * 8, v * 2, 8, 2, 20 + board) +
            0.5 * _noise(u * 16, v * 4, 16, 4, 30 + board)) / 1.5
    rings = 0.5 + 0.5 * math.sin((across * 2.0 + bend * 2.5 + tone * 5.0) * 2 * math.pi)
    streak = _noise(u * 64, v * 4, 64, 4, 40 + board)
    light = (222, 184, 135)
    dark = (150, 100, 60)
    colour = _mix(light, dark, 0.55 * rings ** 3 + 0.25 * streak + 0.2 * tone)
    # A dark seam between the boards and a butt joint partway along each board.
    joint = (tone * 0.8 + 0.1) % 1.0
    if across < 0.04 or abs(v - joint) < 0.012:
        colour = _mix(colour, (70, 45, 25), 0.8)
    return colour


def planks():
    return _record("Showcase planks", 1, _plank, 128, shine=(0.05, 0.6))


def _marble(u, v):
    """Pale marble with dark veins running across it; the veins sit lower in the height map."""
    turbulence = _turbulence(u, v, 4, 4, 60)
    wave = math.sin((u * 2 + v + turbulence * 2.0) * 2 * math.pi)
    vein = (1.0 - abs(wave)) ** 4
    cloud = _turbulence(u, v, 8, 3, 80)
    colour = _mix((236, 232, 224), (200, 205, 215), cloud)
    colour = _mix(colour, (55, 60, 80), vein)
    return (*colour, 255 * (1.0 - vein))


def marble():
    return _record("Showcase marble", 1, _marble, 128, bump=-3, shine=(0.12, 0.8))


def _terrazzo(u, v):
    """Chips of coloured stone set in a cream ground: each of eight by eight cells holds one
    chip of its own colour, size and place, and the cells repeat with the image."""
    cells = 8
    chips = ((200, 60, 50), (40, 90, 160), (60, 130, 80), (70, 65, 60), (220, 170, 60))
    cx, cy = math.floor(u * cells), math.floor(v * cells)
    colour = _mix((235, 225, 200), (215, 205, 185), _noise(u * 16, v * 16, 16, 16, 100))
    # A chip can reach into the neighbouring cells, so those are looked at too.
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            x, y = (cx + dx) % cells, (cy + dy) % cells
            px = cx + dx + 0.2 + 0.6 * _hash(x, y, 120)
            py = cy + dy + 0.2 + 0.6 * _hash(x, y, 140)
            radius = 0.3 + 0.25 * _hash(x, y, 160)
            distance = math.hypot(u * cells - px, v * cells - py)
            if distance < radius:
                chip = chips[int(_hash(x, y, 180) * len(chips))]
                colour = _mix(chip, (255, 255, 255), 0.25 * (distance / radius) ** 2)
    return colour


def terrazzo():
    return _record("Showcase terrazzo", 1, _terrazzo, 128, shine=(0.1, 0.9))

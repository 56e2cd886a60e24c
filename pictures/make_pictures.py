#!/usr/bin/env python3
"""Draws the player's sheet pictures and writes them as 24-bit BMP files beside this script.

The start sheet shows a background and a logo, the About page a picture, the Camera page one
picture for each way of handling the gizmo with the mouse, and the "What is it?" window a
picture and two logos. Everything is drawn here from shapes, with no outside artwork and no
library beyond Python's own: run it again to make the files anew (the output is the same on
every run).

    python3 pictures/make_pictures.py
"""

import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Canvas:
    def __init__(self, width, height, colour=(0, 0, 0)):
        self.width = width
        self.height = height
        self.rows = [[colour] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.rows[y][x] = colour

    def blend(self, x, y, colour, amount):
        if 0 <= x < self.width and 0 <= y < self.height and amount > 0:
            amount = min(1.0, amount)
            old = self.rows[y][x]
            self.rows[y][x] = tuple(
                int(round(o + (c - o) * amount)) for o, c in zip(old, colour))

    def rect(self, left, top, right, bottom, colour):
        for y in range(max(0, top), min(self.height, bottom)):
            for x in range(max(0, left), min(self.width, right)):
                self.rows[y][x] = colour

    def shade(self, function):
        """Sets every pixel to function(x, y), or leaves it when that is None."""
        for y in range(self.height):
            for x in range(self.width):
                colour = function(x, y)
                if colour is not None:
                    self.rows[y][x] = colour

    def ball(self, cx, cy, radius, base, light=(-0.45, -0.55)):
        """A lit sphere with a soft edge and a highlight."""
        lx, ly = light
        lz = math.sqrt(max(0.0, 1.0 - lx * lx - ly * ly))
        for y in range(int(cy - radius - 1), int(cy + radius + 2)):
            for x in range(int(cx - radius - 1), int(cx + radius + 2)):
                dx = (x + 0.5 - cx) / radius
                dy = (y + 0.5 - cy) / radius
                d = math.sqrt(dx * dx + dy * dy)
                if d > 1.0 + 1.0 / radius:
                    continue
                dz = math.sqrt(max(0.0, 1.0 - min(1.0, d) ** 2))
                diffuse = max(0.0, dx * lx + dy * ly + dz * lz)
                spec = diffuse ** 24
                level = 0.25 + 0.75 * diffuse
                colour = tuple(min(255, int(c * level + 255 * spec * 0.8)) for c in base)
                edge = (1.0 + 1.0 / radius - d) * radius
                self.blend(x, y, colour, edge)

    def line(self, x0, y0, x1, y1, thickness, colour):
        """A thick line with round ends and soft edges."""
        half = thickness / 2.0
        left = int(min(x0, x1) - half - 1)
        right = int(max(x0, x1) + half + 2)
        top = int(min(y0, y1) - half - 1)
        bottom = int(max(y0, y1) + half + 2)
        vx, vy = x1 - x0, y1 - y0
        length2 = vx * vx + vy * vy or 1.0
        for y in range(top, bottom):
            for x in range(left, right):
                px, py = x + 0.5 - x0, y + 0.5 - y0
                t = max(0.0, min(1.0, (px * vx + py * vy) / length2))
                d = math.hypot(px - t * vx, py - t * vy)
                self.blend(x, y, colour, half + 0.5 - d)

    def polygon(self, points, colour):
        """A filled polygon, even-odd at pixel centres."""
        top = int(min(p[1] for p in points))
        bottom = int(max(p[1] for p in points)) + 1
        for y in range(max(0, top), min(self.height, bottom)):
            cy = y + 0.5
            crossings = []
            for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
                if (ay <= cy < by) or (by <= cy < ay):
                    crossings.append(ax + (cy - ay) * (bx - ax) / (by - ay))
            crossings.sort()
            for a, b in zip(crossings[0::2], crossings[1::2]):
                for x in range(max(0, int(math.ceil(a - 0.5))), min(self.width,
                                                                   int(math.ceil(b - 0.5)))):
                    self.rows[y][x] = colour

    def arc(self, cx, cy, radius, start, end, thickness, colour):
        """An arc from angle start to end (degrees, clockwise on the screen)."""
        steps = max(8, int(abs(end - start) / 4))
        previous = None
        for i in range(steps + 1):
            a = math.radians(start + (end - start) * i / steps)
            point = (cx + radius * math.cos(a), cy + radius * math.sin(a))
            if previous is not None:
                self.line(previous[0], previous[1], point[0], point[1], thickness, colour)
            previous = point

    def arrow_head(self, x, y, angle, size, colour):
        a = math.radians(angle)
        tip = (x + size * math.cos(a), y + size * math.sin(a))
        left = (x + size * 0.6 * math.cos(a + 2.3), y + size * 0.6 * math.sin(a + 2.3))
        right = (x + size * 0.6 * math.cos(a - 2.3), y + size * 0.6 * math.sin(a - 2.3))
        self.polygon([tip, left, right], colour)

    def text(self, x, y, word, scale, colour, shadow=None):
        """Block letters from the small font below, scale pixels a dot."""
        for letter in word:
            glyph = FONT[letter]
            for row, bits in enumerate(glyph):
                for col, bit in enumerate(bits):
                    if bit == "#":
                        if shadow is not None:
                            self.rect(x + col * scale + 2, y + row * scale + 2,
                                      x + (col + 1) * scale + 2, y + (row + 1) * scale + 2,
                                      shadow)
                        self.rect(x + col * scale, y + row * scale, x + (col + 1) * scale,
                                  y + (row + 1) * scale, colour)
            x += (len(glyph[0]) + 1) * scale

    def save(self, name):
        stride = (self.width * 3 + 3) & ~3
        pixels = bytearray()
        for row in reversed(self.rows):
            line = bytearray()
            for r, g, b in row:
                line += bytes((b, g, r))
            pixels += line + bytes(stride - len(line))
        header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 24, 0, len(pixels),
                           2835, 2835, 0, 0)
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(header + info + pixels)


# Five-by-seven letters for the words the pictures show.
FONT = {
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "G": [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###."],
    "I": ["###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"],
    "Z": ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
}


def noise(x, y, seed):
    """A fixed pseudo-random value in [0, 1) for a pixel, the same on every run."""
    n = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFF) / 65536.0


def mix(a, b, t):
    return tuple(int(round(p + (q - p) * t)) for p, q in zip(a, b))


def background():
    """The sheet's backdrop: a pale evening sky with faint rings and scattered dots."""
    width, height = 600, 300
    canvas = Canvas(width, height)
    top, bottom = (226, 234, 248), (244, 238, 250)

    def sky(x, y):
        colour = mix(top, bottom, y / (height - 1))
        ring = math.hypot(x - 520, y - 330)
        if int(ring / 18) % 2 == 0:
            colour = mix(colour, (255, 255, 255), 0.25)
        if noise(x, y, 7) > 0.996:
            colour = mix(colour, (160, 170, 210), 0.7)
        return colour

    canvas.shade(sky)
    canvas.save("back.bmp")


def logo(width, height, name, scale):
    """The product's mark: a lit orb on a dark rounded plate beside the word in block letters."""
    canvas = Canvas(width, height, (226, 234, 248))
    radius = min(20, height // 4)

    def plate(x, y):
        cx = min(max(x, radius), width - 1 - radius)
        cy = min(max(y, radius), height - 1 - radius)
        if math.hypot(x - cx, y - cy) > radius:
            return None
        return mix((36, 44, 92), (70, 40, 110), y / (height - 1))

    canvas.shade(plate)
    orb = height * 0.3
    canvas.ball(height * 0.5, height * 0.5, orb, (240, 170, 60))
    # An orbit around the orb.
    canvas.arc(height * 0.5, height * 0.5, orb * 1.35, 200, 520, max(1.5, scale * 0.6),
               (150, 200, 255))
    word = "ORBELLE"
    letters = sum(len(FONT[c][0]) + 1 for c in word) - 1
    left = int(height * 0.95)
    left += max(0, (width - left - letters * scale) // 2 - scale)
    canvas.text(left, (height - 7 * scale) // 2, word, scale, (250, 246, 236), (14, 16, 40))
    canvas.save(name)


def maker_logo():
    """The maker's mark: three interlocking rings over a bar."""
    width, height = 160, 40
    canvas = Canvas(width, height, (240, 240, 244))
    for i, colour in enumerate(((200, 60, 70), (60, 140, 90), (50, 90, 190))):
        canvas.arc(52 + i * 28, 19, 13, 0, 360, 4, colour)
    canvas.rect(20, 35, 140, 38, (90, 90, 110))
    canvas.save("maker_logo.bmp")


def table_scene(width, height, name, seed):
    """A little gizmo: a slanted table with a flipper, targets and a ball in flight."""
    canvas = Canvas(width, height)
    canvas.shade(lambda x, y: mix((30, 36, 70), (12, 14, 30), y / (height - 1)))
    for y in range(height):
        for x in range(width):
            if noise(x, y, seed) > 0.992:
                canvas.put(x, y, (220, 220, 255))
    w, h = width, height
    table = [(w * 0.22, h * 0.25), (w * 0.78, h * 0.25), (w * 0.95, h * 0.92),
             (w * 0.05, h * 0.92)]
    canvas.polygon(table, (34, 110, 84))
    canvas.polygon([(w * 0.05, h * 0.92), (w * 0.95, h * 0.92), (w * 0.95, h * 0.97),
                    (w * 0.05, h * 0.97)], (20, 64, 50))
    # Targets along the far edge.
    for i, colour in enumerate(((230, 80, 80), (240, 200, 60), (90, 160, 240))):
        cx = w * (0.36 + 0.14 * i)
        canvas.ball(cx, h * 0.36, h * 0.06, colour)
    # A bumper and a flipper.
    canvas.ball(w * 0.3, h * 0.58, h * 0.08, (200, 90, 200))
    canvas.line(w * 0.58, h * 0.84, w * 0.78, h * 0.74, h * 0.07, (230, 230, 240))
    canvas.ball(w * 0.58, h * 0.84, h * 0.045, (180, 180, 190))
    # The ball and its path.
    for i in range(5):
        t = i / 5.0
        canvas.ball(w * (0.7 - 0.25 * t), h * (0.7 - 0.35 * t + 0.3 * t * t), h * 0.015,
                    (200, 200, 220))
    canvas.ball(w * 0.45, h * 0.42, h * 0.07, (235, 235, 245))
    canvas.save(name)


def camera_picture(name, draw):
    canvas = Canvas(64, 64)
    canvas.shade(lambda x, y: mix((236, 240, 250), (206, 214, 236), (x + y) / 126.0))
    canvas.rect(0, 0, 64, 1, (150, 160, 190))
    canvas.rect(0, 63, 64, 64, (150, 160, 190))
    canvas.rect(0, 0, 1, 64, (150, 160, 190))
    canvas.rect(63, 0, 64, 64, (150, 160, 190))
    draw(canvas)
    canvas.save(name)


def rotate(canvas):
    canvas.ball(32, 32, 12, (240, 170, 60))
    canvas.arc(32, 32, 22, 200, 470, 3, (40, 70, 160))
    end = math.radians(470)
    canvas.arrow_head(32 + 22 * math.cos(end), 32 + 22 * math.sin(end), 470 + 90, 9,
                      (40, 70, 160))


def resize(canvas):
    canvas.rect(10, 26, 38, 54, (120, 130, 170))
    canvas.rect(12, 28, 36, 52, (236, 240, 250))
    canvas.ball(24, 40, 8, (240, 170, 60))
    canvas.line(30, 34, 50, 14, 3, (40, 70, 160))
    canvas.arrow_head(50, 14, -45, 10, (40, 70, 160))
    canvas.rect(44, 8, 56, 10, (120, 130, 170))
    canvas.rect(54, 8, 56, 20, (120, 130, 170))


def perspective(canvas):
    colour = (40, 70, 160)
    near, far = 56, 22
    for i in range(5):
        t = i / 4.0
        canvas.line(8 + 48 * t, near, 22 + 20 * t, far, 1.6, colour)
    for i in range(4):
        t = (i / 3.0) ** 1.4
        y = near - (near - far) * t
        half = 24 - 14 * t
        canvas.line(32 - half, y, 32 + half, y, 1.6, colour)
    canvas.ball(32, 14, 7, (240, 170, 60))


def main():
    background()
    logo(336, 140, "logo.bmp", 4)
    logo(160, 60, "what_logo.bmp", 2)
    maker_logo()
    table_scene(120, 90, "about.bmp", 3)
    table_scene(160, 110, "what.bmp", 5)
    camera_picture("camera_rotate.bmp", rotate)
    camera_picture("camera_resize.bmp", resize)
    camera_picture("camera_perspective.bmp", perspective)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the program's icons and logos into resources/asset.

Every picture is an 8-bit RGBA PNG (colour type 6) of a fixed pixel size.
The drawings are plain geometry: each shape is an inside test over a
bounding box, sampled 4 x 4 times per pixel for smooth edges and laid over
what is already there. Only the standard library is used (zlib and struct
write the PNG), so the files come out the same on every run.

Usage: tools/make_pictures.py [output directory]   (default resources/asset)
"""

import math
import os
import struct
import sys
import zlib

SAMPLES = 4


# --- Shapes -----------------------------------------------------------------
# A shape is an inside test plus the box (x0, y0, x1, y1) it lies in.


class Shape:
    def __init__(self, bbox, inside):
        self.bbox = bbox
        self.inside = inside

    def __or__(self, other):
        a, b = self.bbox, other.bbox
        box = (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))
        return Shape(box, lambda x, y: self.inside(x, y) or other.inside(x, y))

    def __sub__(self, other):
        return Shape(self.bbox, lambda x, y: self.inside(x, y) and not other.inside(x, y))

    def __and__(self, other):
        a, b = self.bbox, other.bbox
        box = (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))
        return Shape(box, lambda x, y: self.inside(x, y) and other.inside(x, y))


def rect(x0, y0, x1, y1, r=0.0):
    """Rectangle with corners rounded by radius r."""

    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        if r <= 0:
            return True
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return Shape((x0, y0, x1, y1), inside)


def circle(cx, cy, r):
    return Shape((cx - r, cy - r, cx + r, cy + r), lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r)


def ring(cx, cy, r_out, r_in):
    return circle(cx, cy, r_out) - circle(cx, cy, r_in)


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]

    def inside(x, y):
        hit = False
        n = len(points)
        for k in range(n):
            ax, ay = points[k]
            bx, by = points[k - 1]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit

    return Shape((min(xs), min(ys), max(xs), max(ys)), inside)


def segment(x0, y0, x1, y1, width):
    """A stroke with round ends."""
    h = width / 2.0
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= h * h

    return Shape((min(x0, x1) - h, min(y0, y1) - h, max(x0, x1) + h, max(y0, y1) + h), inside)


def polyline(points, width):
    shape = segment(*points[0], *points[1], width)
    for a, b in zip(points[1:], points[2:]):
        shape = shape | segment(*a, *b, width)
    return shape


def gear(cx, cy, r_root, r_tip, teeth, r_hole, phase=0.0):
    """Gear wheel with trapezoid teeth and a round hole."""

    def inside(x, y):
        dx, dy = x - cx, y - cy
        d = math.hypot(dx, dy)
        if d < r_hole or d > r_tip:
            return False
        if d <= r_root:
            return True
        p = ((math.atan2(dy, dx) / (2 * math.pi) + phase) * teeth) % 1.0
        # top of the tooth, flank, gap, flank
        if p < 0.30:
            edge = r_tip
        elif p < 0.45:
            edge = r_tip - (r_tip - r_root) * (p - 0.30) / 0.15
        elif p < 0.85:
            edge = r_root
        else:
            edge = r_root + (r_tip - r_root) * (p - 0.85) / 0.15
        return d <= edge

    return Shape((cx - r_tip, cy - r_tip, cx + r_tip, cy + r_tip), inside)


# --- Paint ------------------------------------------------------------------


def rgb(text, alpha=255):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


def vertical(top, bottom, y0, y1):
    """Colour that runs from top at y0 to bottom at y1."""
    top, bottom = rgb(top), rgb(bottom)

    def colour(_x, y):
        t = min(1.0, max(0.0, (y - y0) / float(y1 - y0)))
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))

    return colour


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        # premultiplied red, green, blue, alpha in 0..1
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill(self, shape, colour, dx=0.0, dy=0.0):
        """Lays shape (moved by dx, dy) over the picture in colour."""
        x0, y0, x1, y1 = shape.bbox
        step = 1.0 / SAMPLES
        offsets = [(k + 0.5) * step for k in range(SAMPLES)]
        total = SAMPLES * SAMPLES
        for j in range(max(0, int(math.floor(y0 + dy))), min(self.height, int(math.ceil(y1 + dy)))):
            for i in range(max(0, int(math.floor(x0 + dx))), min(self.width, int(math.ceil(x1 + dx)))):
                hits = 0
                for oy in offsets:
                    for ox in offsets:
                        if shape.inside(i + ox - dx, j + oy - dy):
                            hits += 1
                if not hits:
                    continue
                c = colour(i + 0.5, j + 0.5) if callable(colour) else colour
                a = c[3] / 255.0 * hits / total
                p = self.pixels[j * self.width + i]
                for k in range(3):
                    p[k] = c[k] / 255.0 * a + p[k] * (1.0 - a)
                p[3] = a + p[3] * (1.0 - a)

    def rgba_rows(self):
        rows = []
        for j in range(self.height):
            row = bytearray()
            for i in range(self.width):
                r, g, b, a = self.pixels[j * self.width + i]
                if a <= 0.0:
                    row += b"\0\0\0\0"
                    continue
                row += bytes(min(255, int(round(v / a * 255.0))) for v in (r, g, b))
                row.append(min(255, int(round(a * 255.0))))
            rows.append(bytes(row))
        return rows


def png_bytes(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    # bit depth 8, colour type 6 (RGBA), deflate, filter method 0, no interlace;
    # every row is stored with filter type None
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


# --- Colours ----------------------------------------------------------------

CHIP_TOP = "#4a525e"
CHIP_BOTTOM = "#262a31"
PIN = rgb("#c3c9d2")
PIN_EDGE = rgb("#7d8590")
GREEN_DARK = rgb("#1d6e2e")
RED = rgb("#d23c32")
RED_DARK = rgb("#8f221b")
BLUE_DARK = rgb("#1c4a87")
ORANGE = rgb("#e8892a")
WHITE = rgb("#ffffff")


# --- Pictures ---------------------------------------------------------------


def small_chip(c, top):
    """The little chip at the bottom of the action icons, body from y = top."""
    for x in (4.0, 7.0, 10.0):
        c.fill(rect(x, top - 1.5, x + 2.0, top + 0.5), PIN_EDGE)
        c.fill(rect(x, 15.0, x + 2.0, 16.0), PIN_EDGE)
    c.fill(rect(2.0, top, 14.0, 15.5, 1.2), vertical(CHIP_TOP, CHIP_BOTTOM, top, 15.5))
    c.fill(circle(4.2, top + 1.9, 0.8), rgb("#9aa3ae"))


def draw_program(c):
    for y in (6.0, 11.0, 16.0, 21.0):
        c.fill(rect(2.5, y, 8.0, y + 3.0, 0.6), PIN_EDGE)
        c.fill(rect(3.0, y + 0.5, 8.0, y + 2.5, 0.4), PIN)
        c.fill(rect(24.0, y, 29.5, y + 3.0, 0.6), PIN_EDGE)
        c.fill(rect(24.0, y + 0.5, 29.0, y + 2.5, 0.4), PIN)
    c.fill(rect(7.0, 3.0, 25.0, 29.0, 2.5), rgb("#1b1e23"))
    c.fill(rect(7.8, 3.8, 24.2, 28.2, 2.0), vertical(CHIP_TOP, CHIP_BOTTOM, 3.0, 29.0))
    c.fill(circle(11.0, 7.5, 1.4), rgb("#8c95a1"))
    bolt = polygon([(18.5, 6.5), (11.5, 17.5), (15.5, 17.5), (13.0, 26.5), (21.0, 14.0), (17.0, 14.0), (20.0, 6.5)])
    c.fill(bolt, rgb("#000000", 90), 0.6, 0.6)
    c.fill(bolt, vertical("#ffd84a", "#f08c1a", 6.5, 26.5))


def draw_config(c):
    c.fill(gear(8.0, 8.0, 5.3, 7.6, 8, 2.2, 0.06), rgb("#4b5563"))
    c.fill(gear(8.0, 8.0, 4.5, 6.8, 8, 3.0, 0.06), vertical("#aab3bf", "#6f7a88", 1.0, 15.0))


def draw_info(c):
    c.fill(circle(8.0, 8.0, 7.6), BLUE_DARK)
    c.fill(circle(8.0, 8.0, 6.8), vertical("#5a9be6", "#215fb0", 1.0, 15.0))
    c.fill(circle(8.0, 4.6, 1.35), WHITE)
    c.fill(rect(6.2, 6.8, 9.2, 8.0, 0.3) | rect(7.1, 6.8, 9.2, 12.6, 0.3) | rect(6.0, 11.4, 10.2, 12.8, 0.3), WHITE)


def arrow(tip_y, tail_y, grow=0.0, cx=8.0):
    """Vertical arrow, pointing up when tip_y < tail_y; grow widens it all round for an edge."""
    sign = 1.0 if tail_y > tip_y else -1.0
    tip = tip_y - sign * grow * 1.4
    tail = tail_y + sign * grow
    head = tip_y + sign * 4.6
    half_head, half_shaft = 4.4 + grow, 1.5 + grow
    return polygon(
        [
            (cx, tip),
            (cx + half_head, head),
            (cx + half_shaft, head),
            (cx + half_shaft, tail),
            (cx - half_shaft, tail),
            (cx - half_shaft, head),
            (cx - half_head, head),
        ]
    )


def draw_read(c):
    small_chip(c, 10.0)
    c.fill(arrow(1.2, 8.0, 0.8), GREEN_DARK)
    c.fill(arrow(1.2, 8.0), vertical("#5fd277", "#2e9e44", 1.0, 8.0))


def draw_write(c):
    small_chip(c, 10.0)
    c.fill(arrow(8.0, 1.2, 0.8), RED_DARK)
    c.fill(arrow(8.0, 1.2), vertical("#ffb25c", "#e0701c", 1.0, 8.0))


def draw_verify(c):
    small_chip(c, 10.0)
    tick = [(3.4, 5.0), (6.4, 8.0), (12.4, 2.0)]
    c.fill(polyline(tick, 3.6), BLUE_DARK)
    c.fill(polyline(tick, 2.2), rgb("#4d8fdc"))


def draw_erase(c):
    small_chip(c, 10.0)
    c.fill(segment(4.6, 2.0, 11.4, 8.0, 3.6) | segment(11.4, 2.0, 4.6, 8.0, 3.6), RED_DARK)
    c.fill(segment(4.6, 2.0, 11.4, 8.0, 2.2) | segment(11.4, 2.0, 4.6, 8.0, 2.2), RED)


def draw_detect(c):
    small_chip(c, 10.0)
    c.fill(segment(9.6, 8.6, 13.8, 12.8, 3.2), rgb("#5b4630"))
    c.fill(segment(9.8, 8.8, 13.6, 12.6, 2.0), rgb("#8a6a45"))
    c.fill(circle(7.0, 6.0, 4.2), rgb("#cfe6ff", 150))
    c.fill(ring(7.0, 6.0, 5.2, 4.0), rgb("#3d4450"))
    c.fill(circle(5.6, 4.6, 1.1), rgb("#ffffff", 200))


def draw_yes(c):
    tick = [(2.4, 8.6), (6.2, 12.6), (13.8, 3.4)]
    c.fill(polyline(tick, 4.0), GREEN_DARK)
    c.fill(polyline(tick, 2.6), rgb("#3cc35a"))


def draw_zif16(canvas):
    # drawn with the socket and its lever together centred
    def fill(shape, colour, dx=0.0, dy=0.0):
        canvas.fill(shape, colour, dx - 5.0, dy)

    # socket body with its shadow
    fill(rect(26.0, 10.0, 102.0, 122.0, 6.0), rgb("#000000", 50), 2.0, 3.0)
    fill(rect(26.0, 10.0, 102.0, 122.0, 6.0), rgb("#0f3f36"))
    fill(rect(27.5, 11.5, 100.5, 120.5, 5.0), vertical("#2f8a75", "#1c5e50", 10.0, 122.0))
    # chip well between the two rows of contacts
    fill(rect(50.0, 20.0, 78.0, 112.0, 3.0), rgb("#17524a"))
    fill(rect(51.0, 21.0, 77.0, 111.0, 2.5), rgb("#23705f"))
    # pin-1 marker
    fill(polygon([(31.0, 14.0), (40.0, 14.0), (31.0, 23.0)]), rgb("#e9f2ee"))
    # eight contact holes per side
    for k in range(8):
        y = 22.0 + k * 11.5
        for x in (34.0, 82.0):
            fill(rect(x, y, x + 12.0, y + 8.0, 2.0), rgb("#0a2a24"))
            fill(rect(x + 1.0, y + 1.0, x + 11.0, y + 7.0, 1.5), rgb("#15151a"))
            fill(rect(x + 3.0, y + 2.5, x + 9.0, y + 5.5, 1.0), vertical("#f3d77a", "#b88d22", y + 2.5, y + 5.5))
    # lever: pivot block at the bottom, bar up the right side, knob on top
    fill(rect(102.0, 100.0, 112.0, 118.0, 2.0), rgb("#0f3f36"))
    fill(rect(103.0, 101.0, 111.0, 117.0, 1.5), rgb("#2f8a75"))
    fill(rect(104.5, 14.0, 109.5, 108.0, 2.5), rgb("#5d6570"))
    fill(rect(105.5, 15.0, 108.5, 107.0, 1.5), vertical("#e6eaef", "#9ba3ad", 15.0, 107.0))
    fill(circle(107.0, 12.0, 5.5), rgb("#5a1d12"))
    fill(circle(107.0, 12.0, 4.6), vertical("#e8553e", "#a8301f", 7.0, 17.0))
    fill(circle(105.6, 10.4, 1.4), rgb("#ffffff", 140))


def letter_z(x, top, bottom, w, t):
    return polygon(
        [
            (x, top),
            (x + w, top),
            (x + w, top + t),
            (x + t * 1.3, bottom - t),
            (x + w, bottom - t),
            (x + w, bottom),
            (x, bottom),
            (x, bottom - t),
            (x + w - t * 1.3, top + t),
            (x, top + t),
        ]
    )


def letter_v(x, top, bottom, w, t):
    mid = x + w / 2.0
    return polygon(
        [
            (x, top),
            (x + t * 1.15, top),
            (mid, bottom - t * 1.6),
            (x + w - t * 1.15, top),
            (x + w, top),
            (mid + t * 0.7, bottom),
            (mid - t * 0.7, bottom),
        ]
    )


def draw_logo_ziv(c):
    top, bottom, t = 3.0, 24.0, 4.8
    word = letter_z(6.0, top, bottom, 19.0, t) | rect(29.5, top, 29.5 + t, bottom) | letter_v(38.5, top, bottom, 23.5, t)
    c.fill(word, rgb("#000000", 70), 1.0, 1.0)
    c.fill(word, vertical("#2d6cc4", "#163e78", top, bottom))
    c.fill(rect(6.0, 27.0, 62.0, 29.5, 1.2), ORANGE)


def draw_logo_tasnov(c):
    c.fill(circle(16.0, 16.0, 15.5), rgb("#5c1a1a"))
    c.fill(circle(16.0, 16.0, 14.6), vertical("#c9473a", "#7e2219", 1.0, 31.0))
    c.fill(ring(16.0, 16.0, 12.8, 11.8), rgb("#f4d9a8"))
    c.fill(rect(9.0, 8.5, 23.0, 12.1, 0.8) | rect(14.2, 8.5, 17.8, 23.5, 0.8), rgb("#fbeed4"))


PICTURES = [
    ("program.png", 32, 32, draw_program),
    ("config.png", 16, 16, draw_config),
    ("info.png", 16, 16, draw_info),
    ("read.png", 16, 16, draw_read),
    ("write.png", 16, 16, draw_write),
    ("verify.png", 16, 16, draw_verify),
    ("erase.png", 16, 16, draw_erase),
    ("detect.png", 16, 16, draw_detect),
    ("yes.png", 16, 16, draw_yes),
    ("zif16.png", 128, 128, draw_zif16),
    ("logo_ziv.png", 68, 32, draw_logo_ziv),
    ("logo_tasnov.png", 32, 32, draw_logo_tasnov),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "asset")
    for name, width, height, draw in PICTURES:
        canvas = Canvas(width, height)
        draw(canvas)
        data = png_bytes(width, height, canvas.rgba_rows())
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print("%s: %dx%d, %d bytes" % (name, width, height, len(data)))


if __name__ == "__main__":
    main()

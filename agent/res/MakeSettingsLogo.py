#!/usr/bin/python3
"""Draws the settings dialog's logo, SettingsLogo.png: 107x54 pixels, 24-bit colour.

A small link menu (a card with a title bar and three entries, the middle one highlighted) beside
the Orvanta word mark and the name Navrail. Shapes are drawn on a finer grid and averaged down, so
edges come out smooth. Only the standard library is used; run it from anywhere:

    /usr/bin/python3 agent/res/MakeSettingsLogo.py
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts"))
from png_file import RGB, encode_png  # noqa: E402

WIDTH, HEIGHT = 107, 54
FINE = 4  # samples per pixel along each axis

WHITE = (255, 255, 255)
NAVY = (27, 42, 74)
BLUE_TOP = (46, 104, 196)
BLUE_BOTTOM = (24, 62, 138)
ORANGE = (224, 123, 36)
ROW_GREY = (170, 178, 192)
HIGHLIGHT = (214, 228, 250)
CARD_EDGE = (150, 162, 184)


class Canvas:
    def __init__(self):
        self.w, self.h = WIDTH * FINE, HEIGHT * FINE
        self.px = [WHITE] * (self.w * self.h)

    def _span(self, lo, hi, limit):
        return max(0, int(math.floor(lo * FINE))), min(limit, int(math.ceil(hi * FINE)))

    def fill(self, x0, y0, x1, y1, inside, colour):
        """Paints every sample in the box for which inside(x, y) holds, in pixel coordinates.
        colour is a colour or a function of y giving one."""
        xs, xe = self._span(x0, x1, self.w)
        ys, ye = self._span(y0, y1, self.h)
        for sy in range(ys, ye):
            y = (sy + 0.5) / FINE
            c = colour(y) if callable(colour) else colour
            row = sy * self.w
            for sx in range(xs, xe):
                x = (sx + 0.5) / FINE
                if inside(x, y):
                    self.px[row + sx] = c

    def rounded_rect(self, x0, y0, x1, y1, r, colour):
        def inside(x, y):
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

        self.fill(x0, y0, x1, y1, inside, colour)

    def segment(self, a, b, width, colour):
        (ax, ay), (bx, by) = a, b
        r = width / 2
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy or 1e-9

        def inside(x, y):
            t = min(1.0, max(0.0, ((x - ax) * dx + (y - ay) * dy) / length2))
            return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= r * r

        self.fill(min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r, inside, colour)

    def polyline(self, points, width, colour):
        for a, b in zip(points, points[1:]):
            self.segment(a, b, width, colour)

    def pixels(self):
        """The picture at its real size: each pixel the average of its samples."""
        out = []
        n = FINE * FINE
        for y in range(HEIGHT):
            row = []
            for x in range(WIDTH):
                r = g = b = 0
                for sy in range(y * FINE, (y + 1) * FINE):
                    base = sy * self.w + x * FINE
                    for c in self.px[base:base + FINE]:
                        r, g, b = r + c[0], g + c[1], b + c[2]
                row.append((round(r / n), round(g / n), round(b / n)))
            out.append(row)
        return out


def arc(cx, cy, rx, ry, start, end, steps=24):
    """Points along an ellipse from angle start to end (degrees, 0 = right, 90 = down)."""
    return [(cx + rx * math.cos(math.radians(start + (end - start) * i / steps)),
             cy + ry * math.sin(math.radians(start + (end - start) * i / steps))) for i in range(steps + 1)]


# Letters as centre lines in a box of the given width and a height of 1 (0 top, 1 baseline).
def glyph(letter, w):
    if letter == "O":
        return [arc(w / 2, 0.5, w / 2, 0.5, 0, 360, 48)]
    if letter == "R":
        bowl = [(0, 0), (w * 0.55, 0)] + arc(w * 0.55, 0.26, w * 0.42, 0.26, -90, 90)[1:] + [(0, 0.52)]
        return [[(0, 1), (0, 0)], bowl, [(w * 0.5, 0.52), (w, 1)]]
    if letter == "V":
        return [[(0, 0), (w / 2, 1), (w, 0)]]
    if letter == "A":
        return [[(0, 1), (w / 2, 0), (w, 1)], [(w * 0.2, 0.68), (w * 0.8, 0.68)]]
    if letter == "N":
        return [[(0, 1), (0, 0), (w, 1), (w, 0)]]
    if letter == "T":
        return [[(0, 0), (w, 0)], [(w / 2, 0), (w / 2, 1)]]
    if letter == "I":
        return [[(0, 0), (0, 1)]]
    if letter == "L":
        return [[(0, 0), (0, 1), (w, 1)]]
    raise ValueError(letter)


WIDTHS = {"O": 0.8, "R": 0.54, "V": 0.66, "A": 0.66, "N": 0.56, "T": 0.56, "I": 0.0, "L": 0.45}


def text_width(text, height, spacing, stroke):
    return sum(WIDTHS[c] * height for c in text) + spacing * (len(text) - 1) + stroke * len(text)


def draw_text(canvas, text, left, top, height, spacing, stroke, colour):
    """Draws text with its letters' outer edges starting at left and its cap line at top."""
    x = left + stroke / 2
    inner = height - stroke
    for c in text:
        w = WIDTHS[c] * height
        for line in glyph(c, w * inner / height):
            canvas.polyline([(x + px, top + stroke / 2 + py * inner) for px, py in line], stroke, colour)
        x += w + spacing + stroke


def draw_menu_card(canvas, left, top, width, height):
    """A little menu: card, title bar, three entries with bullets, the middle one highlighted."""
    canvas.rounded_rect(left, top, left + width, top + height, 3.5, CARD_EDGE)
    canvas.rounded_rect(left + 1, top + 1, left + width - 1, top + height - 1, 2.5, WHITE)

    def bar_colour(y):
        t = (y - top) / 9
        return tuple(round(a + (b - a) * t) for a, b in zip(BLUE_TOP, BLUE_BOTTOM))

    canvas.rounded_rect(left, top, left + width, top + 9, 3.5, bar_colour)
    canvas.fill(left, top + 5, left + width, top + 9, lambda x, y: True, bar_colour)
    canvas.rounded_rect(left + 1.5, top + 19.5, left + width - 1.5, top + 27.5, 1.5, HIGHLIGHT)
    for i in range(3):
        y = top + 15 + i * 8
        canvas.rounded_rect(left + 4, y - 1.6, left + 7.2, y + 1.6, 1.6, ORANGE)
        canvas.segment((left + 10, y), (left + width - 5 - 3 * (i % 2), y), 1.8, NAVY if i == 1 else ROW_GREY)


def make_logo():
    canvas = Canvas()
    draw_menu_card(canvas, 4, 9, 21, 36)

    word_height, word_stroke, word_spacing = 12, 2.0, 1.0
    word_left = 30
    draw_text(canvas, "ORVANTA", word_left, 12, word_height, word_spacing, word_stroke, NAVY)
    word_right = word_left + text_width("ORVANTA", word_height, word_spacing, word_stroke)

    canvas.segment((word_left + 0.5, 29.5), (word_right - 0.5, 29.5), 1.0, ORANGE)

    name_height, name_stroke, name_spacing = 7, 1.2, 2.6
    name_width = text_width("NAVRAIL", name_height, name_spacing, name_stroke)
    name_left = word_left + (word_right - word_left - name_width) / 2
    draw_text(canvas, "NAVRAIL", name_left, 34, name_height, name_spacing, name_stroke, BLUE_BOTTOM)
    return canvas.pixels()


def write_png(path, rows):
    scanlines = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    with open(path, "wb") as f:
        f.write(encode_png(len(rows[0]), len(rows), scanlines, RGB))


if __name__ == "__main__":
    write_png(os.path.join(os.path.dirname(os.path.abspath(__file__)), "SettingsLogo.png"), make_logo())

#!/usr/bin/env python3
"""Draws the agent's tray icon (id 130) as PNG files at 16, 22, 32 and 48 pixels.

The picture: a blue tile holding the lines of a link menu, with a green badge and a downward arrow
for "update" at its lower right. The lines and the arrow's shaft sit on whole pixels at every size,
so that they stay sharp at 16 and 22 pixels. Only the standard library is used:

    python3 agent/res/icons/make_tray_icon.py agent/res/icons

Further sizes are given after the folder; the larger hicolor sizes of the installed icon came from

    python3 agent/res/icons/make_tray_icon.py agent/res/icons 24 64 128 256
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from png_file import RGBA, encode_png  # noqa: E402

SIZES = (16, 22, 32, 48)
SAMPLES = 8  # per pixel and axis, for smooth curves

TOP_BLUE = (0x44, 0x86, 0xF0)
BOTTOM_BLUE = (0x1C, 0x4C, 0xB4)
OUTLINE = (0x12, 0x34, 0x80)
WHITE = (0xFF, 0xFF, 0xFF)
GREEN = (0x2F, 0xB2, 0x4C)
GREEN_EDGE = (0x1B, 0x7A, 0x31)

# Proportions, as fractions of the icon's size.
TILE_MARGIN = 0.03
TILE_RADIUS = 0.20
OUTLINE_WIDTH = 0.035
ROW_TOP = 0.185  # top of the first line of the menu
ROW_PITCH = 0.22
ROW_HEIGHT = 0.13
ROW_LEFT = 0.17
ROW_RIGHT = 0.83
BADGE_CENTRE = 0.735  # on both axes
BADGE_RADIUS = 0.245
BADGE_EDGE = 0.05
BADGE_GAP = 0.06  # the tile shows between the badge and the lines
SHAFT_WIDTH = 0.09
SHAFT_TOP = -0.15  # from the badge's centre
HEAD_TOP = -0.015
HEAD_HALF_WIDTH = 0.13
HEAD_TIP = 0.14


class Geometry:
    """The shapes at one size, in pixels, with the straight edges on whole pixels."""

    def __init__(self, size):
        self.size = size
        margin = TILE_MARGIN * size
        self.tile = (margin, margin, size - margin, size - margin, TILE_RADIUS * size)
        self.outline = max(1.0, OUTLINE_WIDTH * size)
        shaft = max(1, round(SHAFT_WIDTH * size))
        # An odd shaft is centred on a pixel's middle, an even one on a pixel's edge.
        self.centre = math.floor(BADGE_CENTRE * size) + 0.5 if shaft % 2 else round(BADGE_CENTRE * size)
        self.radius = BADGE_RADIUS * size
        self.shaft = (self.centre - shaft / 2, self.centre + shaft / 2, round(self.centre + SHAFT_TOP * size),
                      self.centre + HEAD_TOP * size + 0.5)
        head_top = self.centre + HEAD_TOP * size
        half = HEAD_HALF_WIDTH * size
        self.head = ((self.centre - half, head_top), (self.centre + half, head_top),
                     (self.centre, self.centre + HEAD_TIP * size))
        height = max(1, round(ROW_HEIGHT * size))
        pitch = round(ROW_PITCH * size)
        first = round(ROW_TOP * size)
        self.rows = [self.row(first + i * pitch, height) for i in range(3)]

    def row(self, top, height):
        """A line of the menu: left, top, right, bottom; cut straight where the badge comes near."""
        bottom = top + height
        reach = self.radius + BADGE_GAP * self.size
        nearest = 0.0 if top <= self.centre <= bottom else min(abs(top - self.centre), abs(bottom - self.centre))
        right = round(ROW_RIGHT * self.size)
        if nearest < reach:
            right = min(right, math.floor(self.centre - math.sqrt(reach**2 - nearest**2)))
        return (round(ROW_LEFT * self.size), top, right, bottom)


def in_rounded_rect(x, y, rect, inset=0.0):
    left, top, right, bottom, radius = rect
    left, top, right, bottom = left + inset, top + inset, right - inset, bottom - inset
    radius = max(radius - inset, 0.0)
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def in_rect(x, y, rect):
    left, top, right, bottom = rect
    return left <= x < right and top <= y < bottom


def in_triangle(x, y, triangle):
    (x1, y1), (x2, y2), (x3, y3) = triangle

    def side(ax, ay, bx, by):
        return (x - bx) * (ay - by) - (ax - bx) * (y - by)

    d1, d2, d3 = side(x1, y1, x2, y2), side(x2, y2, x3, y3), side(x3, y3, x1, y1)
    return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))


def sample(g, x, y):
    """The colour (r, g, b, a) of one point of the picture."""
    distance = math.hypot(x - g.centre, y - g.centre)
    if distance <= g.radius:
        left, right, top, bottom = g.shaft
        if in_rect(x, y, (left, top, right, bottom)) or in_triangle(x, y, g.head):
            return WHITE + (255,)
        return (GREEN if distance <= g.radius - BADGE_EDGE * g.size else GREEN_EDGE) + (255,)
    if not in_rounded_rect(x, y, g.tile):
        return (0, 0, 0, 0)
    if not in_rounded_rect(x, y, g.tile, g.outline):
        return OUTLINE + (255,)
    if any(in_rect(x, y, row) for row in g.rows):
        return WHITE + (255,)
    t = y / g.size
    return tuple(round(TOP_BLUE[i] + (BOTTOM_BLUE[i] - TOP_BLUE[i]) * t) for i in range(3)) + (255,)


def render(size):
    """The picture as PNG scanlines: a filter byte, then RGBA for each pixel."""
    g = Geometry(size)
    count = SAMPLES * SAMPLES
    lines = []
    for py in range(size):
        line = bytearray([0])
        for px in range(size):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, gr, b, a = sample(g, px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    total = [total[0] + r * a, total[1] + gr * a, total[2] + b * a, total[3] + a]
            alpha = total[3] / count
            colour = [round(c / total[3]) if total[3] else 0 for c in total[:3]]
            line += bytes(colour + [round(alpha)])
        lines.append(bytes(line))
    return b"".join(lines)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    for size in [int(arg) for arg in sys.argv[2:]] or SIZES:
        with open(f"{folder}/tray-{size}.png", "wb") as out:
            out.write(encode_png(size, size, render(size), RGBA))


if __name__ == "__main__":
    main()

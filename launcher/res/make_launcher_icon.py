#!/usr/bin/python3
"""Draws the launcher's program icon as PNG files at 16, 24, 32, 48 and 256 pixels.

The launcher takes the place of the browser's program, so its icon shows a browser, not the agent:
a blue globe with its meridians and parallels, circled by an orange ring that passes behind it.
Shapes are sampled on a finer grid and averaged down, so edges come out smooth. Only the standard
library is used; the build packs the PNG files into the program's .ico (scripts/pack-icon.py):

    /usr/bin/python3 launcher/res/make_launcher_icon.py launcher/res/icons
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts"))
from png_file import RGBA, encode_png  # noqa: E402

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4  # per pixel and axis

LIGHT_BLUE = (0x63, 0xB9, 0xF7)
DEEP_BLUE = (0x17, 0x4A, 0xB0)
OUTLINE = (0x10, 0x32, 0x7A)
GRID = (0xD6, 0xEC, 0xFF)
ORANGE = (0xF6, 0x8B, 0x1E)
ORANGE_EDGE = (0xB8, 0x5A, 0x08)

# In units of half the icon's size, from its centre.
GLOBE_RADIUS = 0.74
OUTLINE_WIDTH = 0.06
GRID_WIDTH = 0.05
MERIDIANS = (0.0, 0.62)  # horizontal half-axes of the meridian ellipses, as fractions of the radius
PARALLELS = (0.0, -0.55, 0.55)  # heights of the parallels, as fractions of the radius
RING_AXES = (0.98, 0.30)
RING_TILT = math.radians(-24)
RING_WIDTH = 0.10
RING_EDGE = 0.025


def ellipse_distance(x, y, a, b):
    """Roughly how far (x, y) lies from the ellipse with half-axes a and b: the implicit function
    divided by its gradient, which is close enough for thin strokes."""
    f = (x / a) ** 2 + (y / b) ** 2 - 1
    gradient = math.hypot(2 * x / a**2, 2 * y / b**2)
    return abs(f) / gradient if gradient else float("inf")


def globe(x, y, scale):
    """The globe's colour at (x, y), or None outside it."""
    distance = math.hypot(x, y)
    if distance > GLOBE_RADIUS:
        return None
    # Small icons get relatively wider lines, so that they stay visible at 16 pixels.
    line = max(GRID_WIDTH, 1.1 * scale)
    if distance > GLOBE_RADIUS - max(OUTLINE_WIDTH, scale):
        return OUTLINE
    on_meridian = any(
        ellipse_distance(x, y, GLOBE_RADIUS * m, GLOBE_RADIUS) < line / 2 if m else abs(x) < line / 2
        for m in MERIDIANS)
    on_parallel = any(abs(y - GLOBE_RADIUS * p) < line / 2 for p in PARALLELS)
    if on_meridian or on_parallel:
        return GRID
    # Lit from the upper left.
    t = min(1.0, math.hypot(x + 0.35, y + 0.35) / (1.3 * GLOBE_RADIUS))
    return tuple(round(LIGHT_BLUE[i] + (DEEP_BLUE[i] - LIGHT_BLUE[i]) * t) for i in range(3))


def ring(x, y, scale):
    """The ring's colour at (x, y) and whether that part lies in front of the globe, or None."""
    rx = x * math.cos(RING_TILT) + y * math.sin(RING_TILT)
    ry = -x * math.sin(RING_TILT) + y * math.cos(RING_TILT)
    distance = ellipse_distance(rx, ry, *RING_AXES)
    width = max(RING_WIDTH, 1.6 * scale)
    if distance > width / 2:
        return None
    colour = ORANGE_EDGE if distance > width / 2 - max(RING_EDGE, 0.5 * scale) else ORANGE
    return colour, ry > 0


def sample(x, y, scale):
    """The colour (r, g, b, a) of one point; scale is one pixel in the picture's units."""
    on_ring = ring(x, y, scale)
    if on_ring and on_ring[1]:
        return on_ring[0] + (255,)
    on_globe = globe(x, y, scale)
    if on_globe:
        return on_globe + (255,)
    if on_ring:
        return on_ring[0] + (255,)
    return (0, 0, 0, 0)


def render(size):
    """The picture as PNG scanlines: a filter byte, then RGBA for each pixel."""
    scale = 2.0 / size
    count = SAMPLES * SAMPLES
    lines = []
    for py in range(size):
        line = bytearray([0])
        for px in range(size):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale - 1
                    y = (py + (sy + 0.5) / SAMPLES) * scale - 1
                    r, g, b, a = sample(x, y, scale)
                    total = [total[0] + r * a, total[1] + g * a, total[2] + b * a, total[3] + a]
            colour = [round(c / total[3]) if total[3] else 0 for c in total[:3]]
            line += bytes(colour + [round(total[3] / count)])
        lines.append(bytes(line))
    return b"".join(lines)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    for size in SIZES:
        with open(f"{folder}/launcher-{size}.png", "wb") as out:
            out.write(encode_png(size, size, render(size), RGBA))


if __name__ == "__main__":
    main()

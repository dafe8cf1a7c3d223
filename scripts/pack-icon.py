#!/usr/bin/python3
"""Packs square PNG images into one Windows icon file (.ico) that holds the PNG data as it is,
as Windows Vista and later read it. The images go in the order given:

    pack-icon.py <output.ico> <image.png>...
"""

import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data, name):
    """Width and height from the PNG's header chunk."""
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        sys.exit(f"{name}: not a PNG image")
    width, height = struct.unpack(">II", data[16:24])
    if width != height or not 1 <= width <= 256:
        sys.exit(f"{name}: an icon image is square and at most 256 pixels wide, not {width}x{height}")
    return width


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    images = []
    for name in sys.argv[2:]:
        with open(name, "rb") as image:
            data = image.read()
        images.append((png_size(data, name), data))
    header = struct.pack("<HHH", 0, 1, len(images))  # reserved, type 1 (icon), count
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        # Width and height 0 stand for 256; no palette; one plane of 32 bits per pixel.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as out:
        out.write(header + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()

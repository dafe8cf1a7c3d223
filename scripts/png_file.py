"""PNG encoding for the scripts that draw our pictures, with Python's standard library only."""

import struct
import zlib

RGB = 2
RGBA = 6


def encode_png(width, height, scanlines, colour_type):
    """A PNG file of 8-bit samples; scanlines: each row's filter byte, then its pixels."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(scanlines, 9))
            + chunk(b"IEND", b""))

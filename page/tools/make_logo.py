#!/usr/bin/env python3
"""Draws the maker's logo shown by the page: a white "V" mark and
bars on a transparent 600 by 290 background, written as an RGBA PNG.

Deterministic: run it again to remake public/vurn_synth_logo_white.png.
    python3 page/tools/make_logo.py
"""

import os
import struct
import zlib

WIDTH, HEIGHT = 600, 290


def alpha_at(x, y):
    # The "V": two slanted strokes meeting at the bottom.
    left = abs((x - 150) - (y - 40) * 0.26) < 18
    right = abs((x - 260) + (y - 40) * 0.26) < 18
    if 40 <= y <= 250 and 130 <= x <= 280 and (left or right):
        return 255
    # Four bars of falling height, like a level meter.
    for i, height in enumerate((200, 160, 120, 80)):
        left_edge = 330 + i * 66
        if left_edge <= x < left_edge + 44 and 250 - height <= y <= 250:
            return 255
    return 0


def png(width, height, pixel):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes((255, 255, 255, pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "public", "vurn_synth_logo_white.png")
    with open(target, "wb") as f:
        f.write(png(WIDTH, HEIGHT, alpha_at))

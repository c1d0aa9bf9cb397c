#!/usr/bin/env python3
"""Draws the main program's icon (resource 128) into app/program/QuilmoBackup.ico.

Two 32-bit pictures, 16 x 16 and 32 x 32: the handheld with a green arrow
into a storage card, on a transparent ground (alpha, with the AND mask
set where the ground is). Run it again after changing the picture:

    scripts/make-icon.py [OUTFILE]
"""
import os
import struct
import sys

CLEAR = None
DARK = (48, 48, 48)
SCREEN = (120, 170, 235)
BUTTON = (200, 200, 200)
GREEN = (40, 150, 60)
CARD = (40, 90, 190)
LABEL = (245, 245, 245)


def picture(n):
    """The icon at n x n as rows of (r, g, b) or None (transparent)."""
    s = n / 16.0
    px = [[CLEAR] * n for _ in range(n)]

    def rect(x0, y0, x1, y1, c):
        for y in range(round(y0 * s), round((y1 + 1) * s)):
            for x in range(round(x0 * s), round((x1 + 1) * s)):
                if 0 <= x < n and 0 <= y < n:
                    px[y][x] = c

    # The handheld: a dark body, its screen and two buttons.
    rect(1, 1, 8, 14, DARK)
    rect(2, 2, 7, 9, SCREEN)
    rect(3, 11, 4, 12, BUTTON)
    rect(5, 11, 6, 12, BUTTON)
    # The storage card at the right, with its label.
    rect(11, 7, 15, 14, CARD)
    rect(12, 10, 14, 13, LABEL)
    # The arrow from the handheld into the card.
    rect(7, 5, 11, 6, GREEN)
    rect(10, 4, 10, 7, GREEN)
    rect(11, 5, 11, 6, GREEN)
    return px


def dib(n):
    rows = picture(n)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(rows):  # bottom-up
        for c in row:
            xor += bytes((0, 0, 0, 0)) if c is None else bytes((c[2], c[1], c[0], 255))
    stride = (n + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, c in enumerate(row):
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(xor) + bytes(mask)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "app", "program", "QuilmoBackup.ico")
    images = [dib(16), dib(32)]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, image in zip((16, 32), images):
        data += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        data += image
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()

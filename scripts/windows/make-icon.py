#!/usr/bin/env python3
"""Draws the program icon (a green rounded square with a white ring and tail) and writes it as a
Windows .ico with 16, 32 and 48 pixel images in 32-bit colour. Usage: make-icon.py OUT.ico"""
import math
import struct
import sys

GREEN = (0x1F, 0x6B, 0x5C)
WHITE = (0xFF, 0xFF, 0xFF)


def pixel(size, x, y):
    # Work in a unit square sampled at the pixel centre.
    u, v = (x + 0.5) / size, (y + 0.5) / size
    r = 0.2  # corner radius
    cx, cy = min(max(u, r), 1 - r), min(max(v, r), 1 - r)
    if math.hypot(u - cx, v - cy) > r:
        return (0, 0, 0, 0)
    d = math.hypot(u - 0.5, v - 0.48)
    ring = 0.2 <= d <= 0.31
    tail = 0.55 <= u <= 0.78 and abs((v - 0.5) - (u - 0.5)) < 0.06 and v > 0.6
    return (*(WHITE if ring or tail else GREEN), 255)


def image(size):
    rows = []
    for y in reversed(range(size)):  # bottom-up DIB rows
        row = b""
        for x in range(size):
            r, g, b, a = pixel(size, x, y)
            row += bytes((b, g, r, a))
        rows.append(row)
    xor = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    and_mask = bytes(mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main():
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


main()

#!/usr/bin/env python3
"""Draws the program icon (a folder with a zipper) and writes res/foldcrate.ico."""
import struct
import sys


def pixel(x, y, size):
    s = size / 32.0
    X, Y = x / s, y / s
    tab = 6 <= Y < 10 and 3 <= X < 14
    body = 9 <= Y < 27 and 2 <= X < 30
    if not (tab or body):
        return (0, 0, 0, 0)
    edge = (X < 3 or X >= 29 or Y >= 26 or (Y < 7 and tab)) and not (tab and not body and 4 <= X < 13 and Y >= 7)
    if 15 <= X < 17 and 10 <= Y < 25:
        return (70, 70, 70, 255) if int(Y) % 2 == 0 else (200, 200, 200, 255)
    if 14 <= X < 18 and 24 <= Y < 27:
        return (50, 50, 50, 255)
    if edge:
        return (40, 110, 190, 255)
    return (110, 185, 240, 255) if body else (80, 150, 215, 255)


def image(size):
    rows = []
    for y in reversed(range(size)):  # bottom-up
        row = b""
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            row += bytes((b, g, r, a))
        rows.append(row)
    xor = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def main(out):
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    data += b"".join(images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "res/foldcrate.ico")

#!/usr/bin/env python3
"""Draws the program's icon and writes it as a .ico file.

The picture: a computer with two overlapping text pages in front of it,
32 x 32 pixels in the 16 standard colours. Usage: make-icon.py OUTPUT.ico
"""
import struct
import sys

SIZE = 32

# The 16 standard colours, in their usual order, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, NAVY, TEAL, SILVER, GREY, BLUE, AQUA, WHITE = 0, 4, 6, 7, 8, 12, 14, 15


def draw():
    """The picture as rows of palette indices; None is transparent."""
    pixels = [[None] * SIZE for _ in range(SIZE)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                pixels[y][x] = colour

    def frame(x0, y0, x1, y1, colour):
        for x in range(x0, x1 + 1):
            pixels[y0][x] = pixels[y1][x] = colour
        for y in range(y0, y1 + 1):
            pixels[y][x0] = pixels[y][x1] = colour

    # The monitor: a silver case with a shaded edge around a blue screen.
    fill(6, 1, 30, 19, SILVER)
    frame(6, 1, 30, 19, BLACK)
    fill(7, 18, 29, 18, GREY)
    fill(29, 2, 29, 18, GREY)
    fill(9, 4, 27, 15, NAVY)
    frame(8, 3, 28, 16, GREY)
    for y, (x0, x1) in zip((6, 8, 10, 12), ((11, 22), (11, 25), (11, 19), (11, 23))):
        fill(x0, y, x1, y, AQUA)
    fill(26, 17, 27, 17, TEAL)  # the power light
    # Its stand.
    fill(16, 20, 21, 21, GREY)
    fill(12, 22, 27, 24, SILVER)
    frame(12, 22, 27, 24, BLACK)

    # Two text pages in front, the second overlapping the first.
    for x0, y0, x1, y1, ink in ((1, 9, 13, 27, GREY), (8, 14, 21, 31, BLUE)):
        fill(x0, y0, x1, y1, WHITE)
        frame(x0, y0, x1, y1, BLACK)
        # A folded corner at the top right.
        for d in range(3):
            for x in range(x1 - 2 + d, x1 + 1):
                pixels[y0 + d][x] = None
        for d in range(3):
            pixels[y0 + d][x1 - 3 + d] = BLACK
            pixels[y0 + 3][x1 - 2 + d] = BLACK
        pixels[y0 + 1][x1 - 2] = GREY
        pixels[y0 + 2][x1 - 2] = GREY
        pixels[y0 + 2][x1 - 1] = GREY
        lengths = (6, 8, 9, 5, 9, 7, 8, 4)
        for row, length in enumerate(lengths):
            y = y0 + 4 + 2 * row
            if y >= y1 - 1:
                break
            fill(x0 + 2, y, min(x0 + 1 + length, x1 - 2), y, ink)
    return pixels


def ico(pixels):
    """One 32 x 32, 4 bits per pixel image with its transparency mask."""
    xor_rows = []
    and_rows = []
    for row in reversed(pixels):  # bitmaps are stored bottom-up
        indices = [0 if p is None else p for p in row]
        xor_rows.append(bytes((indices[x] << 4) | indices[x + 1] for x in range(0, SIZE, 2)))
        mask = 0
        for p in row:
            mask = (mask << 1) | (1 if p is None else 0)
        and_rows.append(mask.to_bytes(SIZE // 8, "big"))
    xor = b"".join(xor_rows)
    and_mask = b"".join(and_rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + palette + xor + and_mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(ico(draw()))


if __name__ == "__main__":
    main()

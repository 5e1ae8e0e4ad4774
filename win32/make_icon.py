#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the program's icon "MAINICON" as a Windows icon file (32 x 32, 16 colours) from the
pixels that app/icon/draw_icon.py wrote into app/MainIconPixels.h, so that both windows show
the same picture.

    make_icon.py MainIconPixels.h kelvora.ico
"""
import re
import struct
import sys


def numbers(header, name):
    block = re.search(name + r"\s*=\s*\{([^}]*)\}", header)
    if not block:
        sys.exit(f"make_icon.py: {name} is missing from the pixels header")
    return [int(value, 0) for value in re.findall(r"0x[0-9A-Fa-f]+|\d+", block.group(1))]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_icon.py MainIconPixels.h OUTPUT.ico")
    with open(sys.argv[1], encoding="utf-8") as source:
        header = source.read()
    palette = numbers(header, "MainIconPalette")
    indices = numbers(header, "MainIconIndices")
    size = 32
    if len(palette) != 16 or len(indices) != size * size:
        sys.exit("make_icon.py: the pixels header does not hold a 32 x 32 picture in 16 colours")
    transparent = {index for index, argb in enumerate(palette) if argb >> 24 == 0}

    colours = b"".join(struct.pack("<BBBB", argb & 0xFF, argb >> 8 & 0xFF, argb >> 16 & 0xFF, 0)
                       for argb in palette)
    picture = bytearray()
    mask = bytearray()
    # Bitmaps are stored from the bottom row up; a row of 4-bit pixels is 16 bytes, a mask row 4.
    for row in reversed(range(size)):
        pixels = indices[row * size:(row + 1) * size]
        picture += bytes(pixels[i] << 4 | pixels[i + 1] for i in range(0, size, 2))
        bits = 0
        for pixel in pixels:
            bits = bits << 1 | (pixel in transparent)
        mask += struct.pack(">I", bits)
    info = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0, len(picture) + len(mask),
                       0, 0, 16, 0)
    image = info + colours + bytes(picture) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), 6 + 16)
    with open(sys.argv[2], "wb") as icon:
        icon.write(directory + entry + image)


if __name__ == "__main__":
    main()

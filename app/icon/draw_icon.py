#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the program's icon: the Kelvora with its USB plug and its eight output lights showing
the byte 10100101. 32 x 32 pixels, 16 colours (magenta, index 13, stands for transparent), written
as an indexed PNG with nothing but the standard library: kelvora.png, the window's own icon, and as
the decoded pixels that the program builds its window icon from without reading an image file
(../MainIconPixels.h).

The desktop gets the same picture at 64 and 128 pixels (every pixel a square of 2 or 4) and as
SVG (one rectangle per block of equal colour), so that all sizes show one design.
Run it from anywhere; it rewrites kelvora.png, kelvora-64.png, kelvora-128.png, kelvora.svg and
../MainIconPixels.h beside it, or writes the pictures into the folder given as its one argument."""

import pathlib
import shutil
import struct
import subprocess
import sys
import zlib

SIZE = 32

# The classic 16-colour palette; magenta is the colour key for the transparent background.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_GREEN, NAVY, SILVER, GREY, GREEN, YELLOW, BLUE, CLEAR, WHITE = (
    0, 2, 4, 7, 8, 10, 11, 12, 13, 15)
OUTPUT_BYTE = 0b10100101


def draw():
    pixels = [[CLEAR] * SIZE for _ in range(SIZE)]

    def fill(left, top, right, bottom, colour):
        for y in range(top, bottom + 1):
            for x in range(left, right + 1):
                pixels[y][x] = colour

    # Cable and plug at the top.
    fill(15, 0, 16, 3, GREY)
    fill(11, 4, 20, 9, SILVER)
    fill(11, 4, 20, 4, WHITE)
    fill(13, 6, 14, 7, GREY)
    fill(17, 6, 18, 7, GREY)

    # The device's body: a navy box with a lit upper and a shaded lower edge, corners cut.
    fill(2, 10, 29, 27, NAVY)
    fill(3, 10, 28, 10, BLUE)
    fill(2, 11, 2, 26, BLUE)
    fill(3, 27, 28, 27, GREY)
    fill(29, 11, 29, 26, GREY)
    for x, y in ((2, 10), (29, 10), (2, 27), (29, 27)):
        pixels[y][x] = CLEAR

    # Eight output lights, most significant on the left, in a dark window.
    fill(4, 14, 27, 19, BLACK)
    for bit in range(8):
        left = 5 + 3 * (7 - bit)
        lit = OUTPUT_BYTE >> bit & 1
        fill(left, 15, left + 1, 18, GREEN if lit else DARK_GREEN)

    # A yellow power light and a white name strip.
    fill(5, 22, 6, 23, YELLOW)
    fill(10, 22, 26, 23, WHITE)
    return pixels


def scaled(pixels, factor):
    """Every pixel becomes a square of factor x factor pixels."""
    return [[colour for colour in row for _ in range(factor)] for row in pixels for _ in range(factor)]


def png(pixels):
    size = len(pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b""
    for row in pixels:
        packed = bytes((row[x] << 4) | row[x + 1] for x in range(0, size, 2))
        rows += b"\x00" + packed
    header = struct.pack(">IIBBBBB", size, size, 4, 3, 0, 0, 0)  # 4 bits, indexed
    palette = b"".join(bytes(colour) for colour in PALETTE)
    # Every colour opaque but the key.
    transparency = bytes(0 if index == CLEAR else 255 for index in range(CLEAR + 1))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette) +
            chunk(b"tRNS", transparency) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def pixels_header(pixels):
    def argb(index):
        alpha = 0 if index == CLEAR else 0xFF
        red, green, blue = PALETTE[index]
        return f"0x{alpha:02X}{red:02X}{green:02X}{blue:02X}"

    palette = ", ".join(argb(index) for index in range(len(PALETTE)))
    rows = "\n".join("    " + ", ".join(f"{index:2}" for index in row) + "," for row in pixels)
    return f"""// SPDX-License-Identifier: MIT
// Written by app/icon/draw_icon.py, which also writes icon/kelvora.png from the same drawing.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int MainIconSize = {SIZE};
// ARGB; index {CLEAR} is the transparent background.
inline constexpr std::array<std::uint32_t, {len(PALETTE)}> MainIconPalette = {{
    {palette}}};
// One palette index per pixel, row by row from the top.
inline constexpr std::array<std::uint8_t, {SIZE * SIZE}> MainIconIndices = {{
{rows}
}};
"""



def svg(pixels):
    """The picture as rectangles on a 32 x 32 grid: runs of one colour in a row, joined with the
    same run in the rows below."""
    open_blocks = {}  # (left, right, colour) -> top, for runs that reach the row above
    blocks = []
    for y, row in enumerate(pixels + [[CLEAR] * SIZE]):
        runs = set()
        x = 0
        while x < SIZE:
            end = x
            while end + 1 < SIZE and row[end + 1] == row[x]:
                end += 1
            if row[x] != CLEAR:
                runs.add((x, end, row[x]))
            x = end + 1
        for run in list(open_blocks):
            if run not in runs:
                blocks.append((run, open_blocks.pop(run), y))
        for run in runs:
            open_blocks.setdefault(run, y)
    blocks.sort(key=lambda block: (block[1], block[0]))
    lines = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" '
             f'viewBox="0 0 {SIZE} {SIZE}" shape-rendering="crispEdges">']
    for (left, right, colour), top, bottom in blocks:
        red, green, blue = PALETTE[colour]
        lines.append(f'  <rect x="{left}" y="{top}" width="{right - left + 1}" '
                     f'height="{bottom - top}" fill="#{red:02x}{green:02x}{blue:02x}"/>')
    lines.append("</svg>")
    return ("\n".join(lines) + "\n").encode()


def write_all(folder):
    pixels = draw()
    files = {
        "kelvora.png": png(pixels),
        "kelvora-64.png": png(scaled(pixels, 2)),
        "kelvora-128.png": png(scaled(pixels, 4)),
        "kelvora.svg": svg(pixels),
    }
    for name, content in files.items():
        target = folder / name
        target.write_bytes(content)
        print(f"wrote {target}")


def write_header(pixels):
    header = pathlib.Path(__file__).parent.parent / "MainIconPixels.h"
    header.write_text(pixels_header(pixels))
    # In the repository's own layout, as every source file is.
    if shutil.which("clang-format"):
        subprocess.run(["clang-format", "-i", str(header)], check=True)
    print(f"wrote {header}")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        write_all(pathlib.Path(sys.argv[1]))
    else:
        write_all(pathlib.Path(__file__).parent)
        write_header(draw())

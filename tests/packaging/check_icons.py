#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the desktop icons against the window's own: app/icon/draw_icon.py must reproduce every
committed icon byte for byte, and the 64 and 128 pixel pictures and the SVG must show exactly the
32 x 32 picture (every pixel a uniform square, every SVG rectangle on the grid).

Usage: check_icons.py ICON_FOLDER. Exit code 0 when all holds, 1 otherwise."""

import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import zlib

NAMES = ["kelvora.png", "kelvora-64.png", "kelvora-128.png", "kelvora.svg"]


def read_png(data):
    """The colour indices of a 4-bit indexed PNG without filtering, and its palette."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    offset, chunks = 8, {}
    while offset < len(data):
        (length,) = struct.unpack(">I", data[offset:offset + 4])
        kind = data[offset + 4:offset + 8]
        chunks[kind] = chunks.get(kind, b"") + data[offset + 8:offset + 8 + length]
        offset += 12 + length
    width, height, depth, colour_type = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (depth, colour_type) == (4, 3), "not 4-bit indexed"
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = 1 + width // 2
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        assert line[0] == 0, "filtered row"
        rows.append([nibble for byte in line[1:] for nibble in (byte >> 4, byte & 15)])
    palette = [tuple(chunks[b"PLTE"][i:i + 3]) for i in range(0, len(chunks[b"PLTE"]), 3)]
    transparent = {index for index, alpha in enumerate(chunks.get(b"tRNS", b"")) if alpha == 0}
    return width, height, rows, palette, transparent


def as_colours(rows, palette, transparent):
    return [[None if index in transparent else palette[index] for index in row] for row in rows]


def svg_picture(text, size):
    """Paints the SVG's rectangles on a size x size grid of colours (None: nothing drawn)."""
    view_box = re.search(r'viewBox="0 0 (\d+) (\d+)"', text)
    assert view_box and view_box.groups() == (str(size), str(size)), "viewBox is not the grid"
    grid = [[None] * size for _ in range(size)]
    for match in re.finditer(r'<rect x="(\d+)" y="(\d+)" width="(\d+)" height="(\d+)" '
                             r'fill="#([0-9a-f]{6})"/>', text):
        left, top, width, height = map(int, match.groups()[:4])
        colour = tuple(bytes.fromhex(match.group(5)))
        for y in range(top, top + height):
            for x in range(left, left + width):
                grid[y][x] = colour
    return grid


def main(folder):
    failures = []
    with tempfile.TemporaryDirectory() as fresh:
        subprocess.run([sys.executable, str(folder / "draw_icon.py"), fresh], check=True,
                       stdout=subprocess.DEVNULL)
        for name in NAMES:
            if (pathlib.Path(fresh) / name).read_bytes() != (folder / name).read_bytes():
                failures.append(f"{name} is not what draw_icon.py draws: run it and commit")

    width, height, rows, palette, transparent = read_png((folder / "kelvora.png").read_bytes())
    if (width, height) != (32, 32) or len(palette) > 16:
        failures.append(f"kelvora.png is {width} x {height} with {len(palette)} colours")
    picture = as_colours(rows, palette, transparent)

    for name, factor in (("kelvora-64.png", 2), ("kelvora-128.png", 4)):
        size, _, big_rows, big_palette, big_transparent = read_png((folder / name).read_bytes())
        big = as_colours(big_rows, big_palette, big_transparent)
        if size != 32 * factor:
            failures.append(f"{name} is {size} pixels wide")
            continue
        if any(big[y * factor + dy][x * factor + dx] != picture[y][x]
               for y in range(32) for x in range(32)
               for dy in range(factor) for dx in range(factor)):
            failures.append(f"{name} does not show the 32 x 32 picture")

    if svg_picture((folder / "kelvora.svg").read_text(), 32) != picture:
        failures.append("kelvora.svg does not show the 32 x 32 picture")

    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))

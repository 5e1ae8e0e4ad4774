#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The pictures in docs/ against the texts the component gives today. The walkthrough writes
into every screenshot the status text and its full form that the window showed
(tests/end-to-end/walkthrough.py, as PNG text chunks); a picture without them, or with a text
that the component no longer gives, is out of date.

Usage: check_docs_screenshots.py DOCS_FOLDER STATUS_TEXTS_TOOL"""

import glob
import json
import os
import subprocess
import sys
import zlib

SHOWN_STATUS, SHOWN_STATUS_IN_FULL = "Kelvora status", "Kelvora status in full"
REMAKE = "python3 tests/end-to-end/walkthrough.py --build build/dev --out build/walkthrough --docs docs"


def png_texts(path):
    """The uncompressed iTXt chunks of the PNG at PATH, keyword to text."""
    with open(path, "rb") as image:
        data = image.read()
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        raise ValueError("not a PNG")
    texts = {}
    at = 8
    while at + 8 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        crc = data[at + 8 + length:at + 12 + length]
        if len(body) != length or zlib.crc32(kind + body).to_bytes(4, "big") != crc:
            raise ValueError(f"a damaged {kind!r} chunk")
        if kind == b"iTXt":
            keyword, rest = body.split(b"\0", 1)
            # The compression flag and method, then the language and the translated keyword.
            if rest[:2] == b"\0\0":
                _, _, text = rest[2:].split(b"\0", 2)
                texts[keyword.decode("latin-1")] = text.decode("utf-8")
        if kind == b"IEND":
            break
        at += 12 + length
    return texts


def main(docs, tool):
    texts = json.loads(subprocess.run([tool], check=True, capture_output=True, text=True).stdout)
    short, full = set(texts["short"].values()), set(texts["full"].values())
    # The Win32 window's pictures (kelvora-windows*.png) come from scripts/windows-screenshots
    # under Wine, with the Windows texts, which this program of the Linux build does not give.
    pictures = sorted(picture for picture in glob.glob(os.path.join(docs, "kelvora-*.png"))
                      if not os.path.basename(picture).startswith("kelvora-windows"))
    failures = []
    for picture in pictures:
        name = os.path.basename(picture)
        try:
            shown = png_texts(picture)
        except (OSError, ValueError) as failure:
            failures.append(f"{name}: {failure}")
            continue
        if SHOWN_STATUS not in shown or SHOWN_STATUS_IN_FULL not in shown:
            failures.append(f"{name} does not say which texts it shows: it was not made by the walkthrough")
            continue
        if shown[SHOWN_STATUS] not in short:
            failures.append(f"{name} shows the status {shown[SHOWN_STATUS]!r}, which the component no longer gives")
        if shown[SHOWN_STATUS_IN_FULL] not in full:
            failures.append(f"{name} shows the full text {shown[SHOWN_STATUS_IN_FULL]!r}, which the component "
                            "no longer gives")
    for failure in failures:
        print(f"FAIL {failure}")
    if failures:
        print(f"make the pictures anew: {REMAKE}")
    print(f"{len(pictures)} pictures checked")
    return 1 if failures or not pictures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

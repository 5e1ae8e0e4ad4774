#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Formats every man page in a folder as lintian and man do, and fails on any warning.

Usage: check_man_pages.py MAN FOLDER"""

import os
import pathlib
import subprocess
import sys


def main(man, folder):
    pages = sorted(pathlib.Path(folder).glob("*.[1-8]"))
    if not pages:
        print(f"FAIL no man pages in {folder}")
        return 1
    environment = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    failures = 0
    for page in pages:
        result = subprocess.run([man, "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", str(page)],
                                env=environment, capture_output=True, text=True)
        if result.returncode != 0 or result.stderr.strip():
            print(f"FAIL {page.name}: exit {result.returncode}\n{result.stderr}")
            failures += 1
        else:
            print(f"ok   {page.name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Debian changelog's newest entry against the program's version and release date in CMake:
the package, the metainfo and the man pages must name one release.

Usage: check_release.py CHANGELOG VERSION DATE (DATE as YYYY-MM-DD)"""

import email.utils
import re
import sys


def main(changelog, version, date):
    text = open(changelog, encoding="utf-8").read()
    heading = re.match(r"(\S+) \(([^)]+)\)", text)
    trailer = re.search(r"^ -- .+?  (.+)$", text, re.MULTILINE)
    if not heading or not trailer:
        print(f"FAIL {changelog} has no entry in Debian's form")
        return 1
    failures = []
    if heading.group(2) != version:
        failures.append(f"the changelog's newest version is {heading.group(2)}, CMake's {version}")
    entry_date = email.utils.parsedate_to_datetime(trailer.group(1)).date().isoformat()
    if entry_date != date:
        failures.append(f"the changelog's newest entry is of {entry_date}, CMake's release {date}")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))

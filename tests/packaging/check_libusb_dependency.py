#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The programs load libusb when they first open a device, so the dynamic linker does not map it
at their start: neither may name it as a library it needs. The package must then name it among its
dependencies itself, as dpkg-shlibdeps no longer finds it.

Usage: check_libusb_dependency.py READELF CONTROL PROGRAM..."""

import re
import subprocess
import sys

LIBRARY = "libusb-1.0.so.0"
PACKAGE = "libusb-1.0-0"


def needed(readelf, program):
    dynamic = subprocess.run([readelf, "--dynamic", "--wide", program], check=True,
                             capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def depends_of(control, package):
    """The Depends field of one binary package in debian/control, as one line."""
    stanzas = open(control, encoding="utf-8").read().split("\n\n")
    for stanza in stanzas:
        if re.search(rf"^Package: {re.escape(package)}$", stanza, re.MULTILINE):
            field = re.search(r"^Depends:(.*(?:\n[ \t].*)*)", stanza, re.MULTILINE)
            return " ".join(field.group(1).split()) if field else ""
    return None


def main(readelf, control, programs):
    failures = []
    for program in programs:
        libraries = needed(readelf, program)
        if not libraries:
            failures.append(f"{program} names no library at all: not a program of this build")
        if LIBRARY in libraries:
            failures.append(f"{program} needs {LIBRARY} at its start")
    depends = depends_of(control, "kelvora")
    if depends is None:
        failures.append(f"{control} has no package kelvora")
    elif not re.search(rf"(^|,)\s*{re.escape(PACKAGE)}\b", depends):
        failures.append(f"the kelvora package does not depend on {PACKAGE}: {depends}")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))

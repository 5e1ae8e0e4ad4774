#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The status tables of the READMEs against the component, as check_man_status_codes.py holds
the man page's: the user's table in README.md lists every code that the component explains and
no other; the component's table in platform/usbiocom/README.md gives, for every code and every
reason of a failed open, the short text that the component gives, word for word.

Usage: check_readme_status_codes.py SOURCE_DIR STATUS_TEXTS_TOOL"""

import json
import os
import re
import subprocess
import sys

CODE = re.compile(r"0x[0-9A-F]{8}")


def table_rows(path, heading):
    """The cells of each row of the first table after the line `heading`."""
    lines = open(path, encoding="utf-8").read().splitlines()
    if heading not in lines:
        return None
    rows = []
    for line in lines[lines.index(heading) + 1:]:
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
        elif rows:
            break
    return rows[2:]  # past the header and its rule


def check_user_table(source, known, failures):
    rows = table_rows(os.path.join(source, "README.md"), "### Using it")
    if rows is None:
        failures.append("README.md has no section \"Using it\"")
        return
    listed = {row[0] for row in rows if CODE.fullmatch(row[0])}
    failures += [f"README.md: {code} has no entry" for code in sorted(known - listed)]
    failures += [f"README.md: {code} is not among the component's codes"
                 for code in sorted(listed - known)]
    if not any(row[0] == "0" for row in rows):
        failures.append("README.md: success (0) has no entry")


def check_component_table(source, short, failures):
    rows = table_rows(os.path.join(source, "platform", "usbiocom", "README.md"), "## Status codes")
    if rows is None:
        failures.append("platform/usbiocom/README.md has no section \"Status codes\"")
        return
    shown = {}
    code = None
    for first, *_, text in rows:
        if first == "0":
            code = "0x00000000"
            shown[code] = text
        elif CODE.fullmatch(first):
            code = first
            if text:
                shown[code] = text
        elif first.startswith("— ") and code:
            shown[f"{code}:{first[2:]}"] = text
    for key, text in short.items():
        if key not in shown:
            failures.append(f"platform/usbiocom/README.md: {key} has no entry")
        elif shown[key] != text:
            failures.append(f"platform/usbiocom/README.md: {key} reads {shown[key]!r}, "
                            f"the component says {text!r}")
    failures += [f"platform/usbiocom/README.md: {key} is not among the component's codes"
                 for key in sorted(set(shown) - set(short))]


def main(source, tool):
    texts = json.loads(subprocess.run([tool], check=True, capture_output=True, text=True).stdout)
    short = texts["short"]
    known = {key.split(":")[0] for key in short} - {"0x00000000"}
    failures = []
    check_user_table(source, known, failures)
    check_component_table(source, short, failures)
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{len(short)} texts of the component checked against both tables")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

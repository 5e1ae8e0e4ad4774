#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The man page's list of status codes against the component's: every code that the component
explains (as kelvora-status-texts prints them) has an entry in the man page's STATUS section,
and the section lists no code that the component does not know.

Usage: check_man_status_codes.py MAN_PAGE STATUS_TEXTS_TOOL"""

import json
import re
import subprocess
import sys


def main(page, tool):
    texts = json.loads(subprocess.run([tool], check=True, capture_output=True, text=True).stdout)
    # Keys are "0x%08X", some with the reason of a failed open after a colon.
    known = {key.split(":")[0] for key in texts["short"]} - {"0x00000000"}
    source = open(page, encoding="utf-8").read()
    section = re.search(r"^\.SH STATUS$(.*?)^\.SH ", source, re.MULTILINE | re.DOTALL)
    if not section:
        print("FAIL the man page has no STATUS section")
        return 1
    listed = set(re.findall(r"^\.B (0x[0-9A-F]{8})$", section.group(1), re.MULTILINE))
    failures = [f"{code} has no entry in the man page" for code in sorted(known - listed)]
    failures += [f"{code} is in the man page but not among the component's codes"
                 for code in sorted(listed - known)]
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{len(known)} codes known, {len(listed)} listed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

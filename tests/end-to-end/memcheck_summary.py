#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sums up valgrind memcheck logs of kelvora: definite leaks and errors, and which of them lie in
the program's own sources: those whose innermost frame outside valgrind's allocator is one of
ours (the code that made the leaking allocation or the faulty access). Exit code 1 when any does.

Usage: memcheck_summary.py SOURCE_ROOT LOG...
"""

import os
import re
import subprocess
import sys

FRAME_FILE = re.compile(r"\(([A-Za-z0-9_]+\.(?:cpp|h)):\d+\)")
FRAME = re.compile(r"^(at|by) 0x[0-9A-F]+: ")
# The virtual device answers from the launcher's process, writing into kelvora's memory where
# valgrind cannot see it: a libusb transfer buffer it filled reads as uninitialised.
FILLED_BY_THE_VIRTUAL_DEVICE = "libusb_control_transfer"


def innermost_frame(record):
    for line in record:
        if FRAME.match(line) and "vgpreload" not in line:
            return line
    return ""


def our_files(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "*.cpp", "*.h"], capture_output=True,
                            text=True, check=True).stdout.split()
    return {os.path.basename(path) for path in listed}


def blocks(log):
    """The log's records: runs of lines between blank '==pid== ' lines."""
    block = []
    for line in log:
        text = re.sub(r"^==\d+== ?", "", line.rstrip("\n"))
        if text == "":
            if block:
                yield block
            block = []
        else:
            block.append(text)
    if block:
        yield block


def main():
    root, logs = sys.argv[1], sys.argv[2:]
    ours = our_files(root)
    found_in_ours = 0
    for path in logs:
        with open(path) as log:
            records = list(blocks(log))
        command = next((line.split("Command: ", 1)[1] for record in records for line in record
                        if line.startswith("Command: ")), "?")
        leaks = [r for r in records if "definitely lost in loss record" in r[0]]
        errors = [r for r in records if re.match(r"(Invalid|Conditional jump|Use of uninitialised|Syscall param|Mismatched)", r[0])]
        lost = sum(int(re.match(r"([\d,]+)", r[0].replace("(", "")).group(1).replace(",", "")) for r in leaks)
        mine = []
        explained = 0
        for record in leaks + errors:
            text = "\n".join(record)
            if "Uninitialised value was created by a heap allocation" in text and FILLED_BY_THE_VIRTUAL_DEVICE in text:
                explained += 1
                continue
            first = FRAME_FILE.search(innermost_frame(record))
            if first and first.group(1) in ours:
                mine.append(record)
        print(f"{os.path.basename(path)} ({command}): {len(leaks)} definite leaks ({lost} bytes), {len(errors)} error "
              f"contexts; {explained} from bytes the virtual device wrote; {len(mine)} in our code")
        for record in mine:
            print("    " + "\n    ".join(record[:14]))
        found_in_ours += len(mine)
    print(f"memcheck: {found_in_ours} definite leaks or errors in our code")
    return 1 if found_in_ours else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The kelvora package's maintainer scripts against a stand-in udevadm, in a mount namespace of
their own whose /run has, or lacks, udev's control socket: after an install or upgrade a running
udev reloads its rules and re-applies them to 16c0:05dc devices; without a running udev nothing
is called; a failing udevadm is reported and fails nothing; a removal makes udev reload.

Usage: maintainer_scripts_test.py DEBIAN_FOLDER. Exit code 77 (skipped) without root and unshare."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

RELOAD = "control --reload-rules"
TRIGGER = ("trigger --action=change --subsystem-match=usb --attr-match=idVendor=16c0 "
           "--attr-match=idProduct=05dc")
# script, argument, udev running, udevadm's exit code, calls expected, messages expected
CASES = [
    ("postinst", "configure", True, 0, [RELOAD, TRIGGER], 0),
    ("postinst", "configure", False, 0, [], 0),
    ("postinst", "configure", True, 1, [RELOAD, TRIGGER], 2),
    ("postinst", "abort-upgrade", True, 0, [], 0),
    ("postrm", "remove", True, 0, [RELOAD], 0),
    ("postrm", "remove", False, 0, [], 0),
    ("postrm", "purge", True, 0, [], 0),
]
FAKE_UDEVADM = """#!/bin/sh
echo "$*" >>"$UDEVADM_LOG"
exit "$UDEVADM_EXIT"
"""


def run_case(debian, folder, script, argument, running, exit_code):
    bin_dir = folder / "bin"
    bin_dir.mkdir(exist_ok=True)
    (bin_dir / "udevadm").write_text(FAKE_UDEVADM)
    (bin_dir / "udevadm").chmod(0o755)
    log = folder / "calls"
    log.write_text("")
    socket = ('python3 -c \'import socket; socket.socket(socket.AF_UNIX).bind("/run/udev/control")\''
              if running else "true")
    inner = (f"mount -t tmpfs none /run && mkdir /run/udev && {socket} && "
             f"exec sh {debian}/kelvora.{script} {argument}")
    environment = dict(os.environ, PATH=f"{bin_dir}:/usr/bin:/bin", UDEVADM_LOG=str(log),
                       UDEVADM_EXIT=str(exit_code))
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", inner],
                            env=environment, capture_output=True, text=True)
    return result, log.read_text().splitlines()


def main(debian):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: needs root and unshare for a mount namespace")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for script, argument, running, exit_code, calls, messages in CASES:
            case = f"{script} {argument}, udev {'running' if running else 'absent'}, " \
                   f"udevadm exits {exit_code}"
            result, seen = run_case(debian, pathlib.Path(folder), script, argument, running,
                                    exit_code)
            said = [line for line in result.stderr.splitlines() if line.startswith("kelvora: ")]
            if result.returncode != 0 or seen != calls or len(said) != messages:
                failures.append(f"{case}: exit {result.returncode}, calls {seen}, "
                                f"stderr {result.stderr!r}")
            else:
                print(f"ok   {case}")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(str(pathlib.Path(sys.argv[1]).resolve())))

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The maintainer scripts of the packages kelvora and kelvorad against a stand-in udevadm and
adduser, in a mount namespace of their own whose /run has, or lacks, udev's control socket: after
an install or upgrade a running udev reloads its rules and re-applies them to 16c0:05dc devices;
without a running udev nothing is called; a failing udevadm is reported and fails nothing; a
removal makes udev reload. kelvorad's configure also makes its system user, with udev or without.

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
ADDUSER = ("adduser --system --group --home /nonexistent --no-create-home --quiet "
           "--gecos Kelvora MQTT service kelvorad")
# package, script, argument, udev running, udevadm's exit code, calls expected, messages expected
CASES = [
    ("kelvora", "postinst", "configure", True, 0, [RELOAD, TRIGGER], 0),
    ("kelvora", "postinst", "configure", False, 0, [], 0),
    ("kelvora", "postinst", "configure", True, 1, [RELOAD, TRIGGER], 2),
    ("kelvora", "postinst", "abort-upgrade", True, 0, [], 0),
    ("kelvora", "postrm", "remove", True, 0, [RELOAD], 0),
    ("kelvora", "postrm", "remove", False, 0, [], 0),
    ("kelvora", "postrm", "purge", True, 0, [], 0),
    ("kelvorad", "postinst", "configure", True, 0, [ADDUSER, RELOAD, TRIGGER], 0),
    ("kelvorad", "postinst", "configure", False, 0, [ADDUSER], 0),
    ("kelvorad", "postinst", "configure", True, 1, [ADDUSER, RELOAD, TRIGGER], 2),
    ("kelvorad", "postinst", "abort-upgrade", True, 0, [], 0),
    ("kelvorad", "postrm", "remove", True, 0, [RELOAD], 0),
    ("kelvorad", "postrm", "remove", False, 0, [], 0),
    ("kelvorad", "postrm", "purge", True, 0, [], 0),
]
FAKE_UDEVADM = """#!/bin/sh
echo "$*" >>"$UDEVADM_LOG"
exit "$UDEVADM_EXIT"
"""
FAKE_ADDUSER = """#!/bin/sh
echo "adduser $*" >>"$UDEVADM_LOG"
"""


def run_case(debian, folder, package, script, argument, running, exit_code):
    bin_dir = folder / "bin"
    bin_dir.mkdir(exist_ok=True)
    for name, text in (("udevadm", FAKE_UDEVADM), ("adduser", FAKE_ADDUSER)):
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    log = folder / "calls"
    log.write_text("")
    socket = ('python3 -c \'import socket; socket.socket(socket.AF_UNIX).bind("/run/udev/control")\''
              if running else "true")
    inner = (f"mount -t tmpfs none /run && mkdir /run/udev && {socket} && "
             f"exec sh {debian}/{package}.{script} {argument}")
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
        for package, script, argument, running, exit_code, calls, messages in CASES:
            case = f"{package}.{script} {argument}, udev {'running' if running else 'absent'}, " \
                   f"udevadm exits {exit_code}"
            result, seen = run_case(debian, pathlib.Path(folder), package, script, argument,
                                    running, exit_code)
            said = [line for line in result.stderr.splitlines()
                    if line.startswith(f"{package}: ")]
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

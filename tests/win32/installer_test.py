#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows installer under Wine: a silent install, the installed program run (its window
shown and closed), a silent uninstall, and then no file and no registry key of ours left.

    installer_test.py --prefix DIR --setup kelvora-setup.exe --check CHECK.exe [--component]

Runs on an X server (DISPLAY): the installed window shows there.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest

ARGS = None
INSTALL_DIR = "Program Files/Kelvora Tool"
MENU_DIR = "ProgramData/Microsoft/Windows/Start Menu/Programs/Kelvora Tool"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvora Tool"
COMPONENT_CLSID = "{B949A098-6A08-4EEE-B32D-CA0D19BBF24E}"
# Folders whose contents come and go with every Wine process.
PASSING = re.compile(r"^(windows/temp|users/[^/]+/(Temp|AppData/Local/Temp))(/|$)", re.I)
# What of ours could be named in the registry.
OURS = re.compile(r"kelvora|usbiocom|" + re.escape(COMPONENT_CLSID[1:-1]), re.I)
TIMEOUT = 180


def wine_environment():
    environment = dict(os.environ)
    # Wine's menu builder would mirror the Start-menu entry into the desktop's menus of this
    # computer's user, outside the prefix: Windows has no such mirror.
    environment.update(WINEPREFIX=ARGS.prefix, WINEARCH="win64", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    return environment


def run(*command, check=True):
    done = subprocess.run(command, env=wine_environment(), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=TIMEOUT, check=False)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} ended with {done.returncode}: "
                             f"{done.stdout}{done.stderr}")
    return done


def end_wine():
    """Ends the prefix's processes; the server writes the registry to its files as it ends."""
    run("wineserver", "-k", check=False)
    run("wineserver", "-w", check=False)


def drive_c():
    return pathlib.Path(ARGS.prefix) / "drive_c"


def files():
    root = drive_c()
    return {str(path.relative_to(root)) for path in root.rglob("*")
            if not PASSING.match(str(path.relative_to(root)))}


def registry_keys():
    keys = set()
    for hive in ("system.reg", "user.reg", "userdef.reg"):
        path = pathlib.Path(ARGS.prefix) / hive
        if path.exists():
            keys |= {line.split("]")[0] for line in path.read_text(errors="replace").splitlines()
                     if line.startswith("[")}
    return keys


def registry_text():
    return "".join((pathlib.Path(ARGS.prefix) / hive).read_text(errors="replace")
                   for hive in ("system.reg", "user.reg") if (pathlib.Path(ARGS.prefix) / hive).exists())


def windows_path(relative):
    return "C:\\" + relative.replace("/", "\\")


class InstallerTest(unittest.TestCase):
    def test_install_run_uninstall_leaves_nothing(self):
        # A prefix that an interrupted run left with our files starts afresh.
        if (drive_c() / INSTALL_DIR).exists() or OURS.search(registry_text() if drive_c().exists() else ""):
            end_wine()
            shutil.rmtree(ARGS.prefix)
        run(ARGS.wine_run, ARGS.prefix, "cmd", "/c", "exit")
        end_wine()
        files_before = files()
        keys_before = registry_keys()

        run("wine", ARGS.setup, "/S")
        installed = drive_c() / INSTALL_DIR
        expected = ["kelvora.exe", "libusb-1.0.dll", "uninstall.exe"]
        if ARGS.component:
            expected += ["usbiocom.dll", "kelvoractl.exe"]
        for name in expected:
            self.assertTrue((installed / name).is_file(), f"{name} is not installed")
        self.assertTrue((drive_c() / MENU_DIR / "Kelvora Tool.lnk").is_file(),
                        "no Start-menu entry")
        self.assertEqual(run("wine", "reg", "query", UNINSTALL_KEY, check=False).returncode, 0,
                         "no entry among the installed programs")
        if ARGS.component:
            registered = run("wine", "reg", "query", r"HKCR\CLSID" + "\\" + COMPONENT_CLSID +
                             r"\InprocServer32", check=False)
            self.assertEqual(registered.returncode, 0, "the component is not registered")
            self.assertIn("usbiocom.dll", registered.stdout.lower())

        checked = run("wine", ARGS.check, windows_path(INSTALL_DIR + "/kelvora.exe"), check=False)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

        run("wine", windows_path(INSTALL_DIR + "/uninstall.exe"), "/S")
        # The uninstaller runs on from a copy of itself in the temporary folder.
        run("wineserver", "-w", check=False)
        end_wine()

        self.assertFalse(installed.exists(), "the install folder is left")
        self.assertEqual(sorted(files() - files_before), [], "files left")
        self.assertEqual(sorted(registry_keys() - keys_before), [], "registry keys left")
        left = sorted({line for line in registry_text().splitlines() if OURS.search(line)})
        self.assertEqual(left, [], "registry entries that name us left")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--check", required=True)
    parser.add_argument("--component", action="store_true")
    ARGS, rest = parser.parse_known_args()
    ARGS.prefix = os.path.abspath(ARGS.prefix)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()

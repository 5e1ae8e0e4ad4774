#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Installs the build tree's components into folders of their own and checks what each holds:
the product has the program with everything a desktop needs under one application ID and nothing
of the test equipment; every program in any of them has its man page; no file is in two. The
service's component (kelvorad), when the build has it, is checked further by check_service.py.

Usage: check_install.py CMAKE BUILD_TREE"""

import pathlib
import re
import subprocess
import sys
import tempfile

TEST_EQUIPMENT = re.compile(r"virtual-device|status-texts|bench|umockdev|deny-access|test",
                            re.IGNORECASE)
# Where the product's files go; anything else (a library, a helper) is no part of it.
PRODUCT_PLACES = re.compile(r"usr/bin/[^/]+|(usr/)?lib/udev/rules\.d/[^/]+|usr/share/(applications|"
                            r"metainfo|icons/hicolor|man/man1|doc/kelvora)/.+")


def install(cmake, tree, component, destination):
    subprocess.run([cmake, "--install", tree, "--component", component, "--prefix", "/usr"],
                   env={"DESTDIR": str(destination), "PATH": "/usr/bin:/bin"}, check=True,
                   stdout=subprocess.DEVNULL)
    return {str(path.relative_to(destination)) for path in destination.rglob("*")
            if not path.is_dir()}


def check_programs(files, failures, component):
    programs = [path for path in files if path.startswith("usr/bin/")]
    if not programs:
        failures.append(f"{component}: no program in usr/bin")
    for program in programs:
        name = pathlib.PurePath(program).name
        if not {f"usr/share/man/man1/{name}.1", f"usr/share/man/man8/{name}.8"} & files:
            failures.append(f"{component}: {name} has no man page")


def check_product(files, root, failures):
    if "usr/bin/kelvora" not in files:
        failures.append("the product has no usr/bin/kelvora")
    failures.extend(f"the product installs test equipment: {path}" for path in sorted(files)
                    if TEST_EQUIPMENT.search(path))
    failures.extend(f"the product installs {path}, outside the places of its files"
                    for path in sorted(files) if not PRODUCT_PLACES.fullmatch(path))
    if not any(re.fullmatch(r"(usr/)?lib/udev/rules\.d/70-kelvora\.rules", path) for path in files):
        failures.append("the product has no udev rule 70-kelvora.rules")

    desktops = [path for path in files if path.startswith("usr/share/applications/")]
    metainfos = [path for path in files if path.startswith("usr/share/metainfo/")]
    if len(desktops) != 1 or len(metainfos) != 1:
        failures.append(f"desktop entries {desktops}, metainfo files {metainfos}")
        return
    app_id = pathlib.PurePath(desktops[0]).name.removesuffix(".desktop")
    entry = (root / desktops[0]).read_text()
    metainfo = (root / metainfos[0]).read_text()
    expected = {
        "the metainfo file's name": pathlib.PurePath(metainfos[0]).name.removesuffix(".metainfo.xml"),
        "the metainfo's id": re.search(r"<id>(.*)</id>", metainfo).group(1),
        "the metainfo's launchable": re.search(
            r'<launchable type="desktop-id">(.*)\.desktop</launchable>', metainfo).group(1),
        "the entry's Icon": re.search(r"^Icon=(.*)$", entry, re.MULTILINE).group(1),
    }
    failures.extend(f"{what} is {value!r}, not the desktop entry's {app_id!r}"
                    for what, value in expected.items() if value != app_id)
    executable = re.search(r"^Exec=(\S+)", entry, re.MULTILINE).group(1)
    if f"usr/bin/{executable}" not in files:
        failures.append(f"the entry's Exec {executable} is not installed")
    for size in ("32x32", "64x64", "128x128"):
        if f"usr/share/icons/hicolor/{size}/apps/{app_id}.png" not in files:
            failures.append(f"no {size} icon named {app_id}")
    if f"usr/share/icons/hicolor/scalable/apps/{app_id}.svg" not in files:
        failures.append(f"no scalable icon named {app_id}")


def main(cmake, tree):
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        product_root = pathlib.Path(folder) / "kelvora"
        product = install(cmake, tree, "kelvora", product_root)
        check_programs(product, failures, "kelvora")
        check_product(product, product_root, failures)
        equipment = install(cmake, tree, "virtual-device", pathlib.Path(folder) / "virtual-device")
        check_programs(equipment, failures, "virtual-device")
        service = install(cmake, tree, "kelvorad", pathlib.Path(folder) / "kelvorad")
        if service:
            check_programs(service, failures, "kelvorad")
        failures.extend(f"in two components: {path}" for path in sorted(
            (product & equipment) | (product & service) | (equipment & service)))
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

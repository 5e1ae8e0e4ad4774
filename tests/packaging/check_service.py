#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Installs the build tree's component kelvorad (at the build's prefix) into a folder of its own
and checks the service as systemd and an administrator meet it: the component holds the program,
its unit, its configuration, its udev rule, its man page and its metainfo, and nothing else; the unit starts the
installed program with the installed configuration as the user kelvorad, systemd-analyze verifies
it and rates its exposure at most MAX_EXPOSURE; the shipped configuration passes kelvorad --check-config as it is and with every
key uncommented at its default; its keys are the man page's, and no other.

Usage: check_service.py CMAKE SYSTEMD_ANALYZE BUILD_TREE MAN_PAGE_SOURCE"""

import pathlib
import re
import subprocess
import sys
import tempfile

# What the component holds, wherever the build's prefix and pkg-config put it.
EXPECTED_FILES = {
    "program": r"(.*/)?bin/kelvorad",
    "unit": r"(.*/)?systemd/system/kelvorad\.service",
    "configuration": r"(.*/)?etc/kelvora/kelvorad\.conf",
    "udev rule": r"(.*/)?udev/rules\.d/71-kelvorad\.rules",
    "man page": r"(.*/)?man/man8/kelvorad\.8",
    "metainfo": r"(.*/)?metainfo/org\.kelvora\.kelvorad\.metainfo\.xml",
}
# systemd-analyze security's scale: 0 (locked down) to 10 (unprotected); the unit rates 1.6 today.
MAX_EXPOSURE = 2.0
# A key as the configuration shows it, commented out at its default: "#key = value".
COMMENTED_KEY = re.compile(r"^#([a-z][a-z0-9-]*) =(.*)$")


def install(cmake, tree, destination):
    subprocess.run([cmake, "--install", tree, "--component", "kelvorad"],
                   env={"DESTDIR": str(destination), "PATH": "/usr/bin:/bin"}, check=True,
                   stdout=subprocess.DEVNULL)
    return {str(path.relative_to(destination)) for path in destination.rglob("*")
            if not path.is_dir()}


def check_unit(systemd_analyze, root, paths, folder, failures):
    text = (root / paths["unit"]).read_text()
    lines = text.splitlines()
    exec_start = f"ExecStart=/{paths['program']} --config /{paths['configuration']}"
    # No restart after exit 2 (a configuration that cannot work), SIGHUP for a reload, no core
    # file of a process that holds the broker's password.
    for line in (exec_start, "User=kelvorad", "Group=kelvorad", "Restart=on-failure",
                 "RestartPreventExitStatus=2", "ExecReload=/bin/kill -HUP $MAINPID", "LimitCORE=0"):
        if line not in lines:
            failures.append(f"the unit lacks the line {line}")
    # verify needs the program where ExecStart names it: the installed copy stands in.
    local = pathlib.Path(folder) / "kelvorad.service"
    local.write_text(text.replace(f"ExecStart=/{paths['program']}",
                                  f"ExecStart={root}/{paths['program']}"))
    verify = subprocess.run([systemd_analyze, "verify", "--man=no", str(local)],
                            capture_output=True, text=True)
    if verify.returncode != 0 or verify.stderr.strip():
        failures.append(f"systemd-analyze verify: exit {verify.returncode}: {verify.stderr}")
    security = subprocess.run([systemd_analyze, "security", "--offline=yes", "--no-pager",
                               str(local)], capture_output=True, text=True)
    found = re.search(r"Overall exposure level for kelvorad\.service: ([0-9.]+)", security.stdout)
    if not found:
        failures.append(f"systemd-analyze security rated nothing: {security.stdout}{security.stderr}")
    elif float(found.group(1)) > MAX_EXPOSURE:
        failures.append(f"the unit's exposure is {found.group(1)}, over {MAX_EXPOSURE}:\n"
                        + "\n".join(line for line in security.stdout.splitlines() if "✗" in line))
    else:
        print(f"ok   the unit verifies; exposure {found.group(1)}")


def check_config(program, config, label, failures):
    result = subprocess.run([program, "--config", str(config), "--check-config"],
                            capture_output=True, text=True, timeout=20)
    said = (result.stdout + result.stderr).strip()
    # Standard output gives the brokers the run would use; standard error the verdict.
    if result.returncode != 0 or result.stderr.strip() != f"kelvorad: {config}: ok" or \
            not result.stdout.startswith("brokers, in the order tried: localhost:1883\n"):
        failures.append(f"{label}: --check-config exit {result.returncode}: {said}")
    else:
        print(f"ok   {label} passes --check-config")


def man_page_keys(source):
    """The keys that the man page's CONFIGURATION section explains, by section: the words of each
    tagged paragraph's tag before its "(default"."""
    text = source.read_text().replace("\\-", "-")
    part = text[text.index(".SH CONFIGURATION"):text.index(".SH TOPICS")]
    keys = {}
    section = None
    lines = part.splitlines()
    for previous, line in zip(lines, lines[1:]):
        heading = re.fullmatch(r"\.SS \[(.*)\]", line)
        if heading:
            section = heading.group(1)
        elif previous == ".TP" and section not in (None, "names", "pulses"):
            tag = re.sub(r"^\.BR? ", "", line).split("(default")[0]
            keys.setdefault(section, set()).update(re.findall(r"[a-z][a-z0-9-]*", tag))
    return keys


def config_keys(config):
    keys = {}
    section = None
    for line in config.read_text().splitlines():
        heading = re.fullmatch(r"\[(.*)\]", line)
        if heading:
            section = heading.group(1)
        elif COMMENTED_KEY.match(line) and section not in ("names", "pulses"):
            keys.setdefault(section, set()).add(COMMENTED_KEY.match(line).group(1))
    return keys


def main(cmake, systemd_analyze, tree, man_source):
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder) / "root"
        files = install(cmake, tree, root)
        paths = {what: [path for path in files if re.fullmatch(pattern, path)]
                 for what, pattern in EXPECTED_FILES.items()}
        if len(files) != len(EXPECTED_FILES) or any(len(found) != 1 for found in paths.values()):
            print(f"FAIL the component kelvorad installs {sorted(files)}, not one each of "
                  f"{list(EXPECTED_FILES)}")
            return 1
        paths = {what: found[0] for what, found in paths.items()}
        check_unit(systemd_analyze, root, paths, folder, failures)
        program = root / paths["program"]
        config = root / paths["configuration"]
        check_config(program, config, "the shipped configuration", failures)
        uncommented = pathlib.Path(folder) / "uncommented.conf"
        uncommented.write_text("\n".join(
            line[1:] if COMMENTED_KEY.match(line) else line
            for line in config.read_text().splitlines()) + "\n")
        check_config(program, uncommented, "every key uncommented at its default", failures)
        shown, explained = config_keys(config), man_page_keys(pathlib.Path(man_source))
        if shown != explained:
            failures.append(f"the configuration shows the keys {shown}, the man page explains "
                            f"{explained}")
        else:
            print(f"ok   the configuration and the man page name the same keys: {shown}")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))

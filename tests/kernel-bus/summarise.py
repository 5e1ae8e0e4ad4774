#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads the kernel-bus guest's console log, prints it, the results and the figures.

Exit code 0 when every check passed and the guest got to its end, 1 otherwise.
"""
import argparse
import re
import statistics
import sys

# The firmware's screen controls on the serial console.
TERMINAL_CONTROL = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1bc")
ENUMERATED = re.compile(r"kelvora-gadget: enumerated (\d+) ms after plug-in")
ECHO = re.compile(r"echo transfers: (\d+), min ([\d.]+) ms, median ([\d.]+) ms, max ([\d.]+) ms")


def spread(values, unit):
    if not values:
        return "none measured"
    return (f"median {statistics.median(values):.3g} {unit}, max {max(values):.3g} {unit}, "
            f"min {min(values):.3g} {unit} ({len(values)} samples)")


def echo_figure(text):
    found = ECHO.search(text or "")
    if not found:
        return "not measured" + (f" ({text.strip().splitlines()[-1]})" if text and text.strip() else "")
    count, low, median, high = found.groups()
    return f"median {median} ms, max {high} ms, min {low} ms ({count} transfers)"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--boot-started", type=float, required=True)
    parser.add_argument("--umockdev-echo", default="")
    parser.add_argument("--figures-only", action="store_true")
    args = parser.parse_args()

    results, notes, figures, plugs = [], [], {}, []
    lines = []
    done = False
    enumerated_at = None
    kernel_echo = ""
    with open(args.log, errors="replace") as log:
        for raw in log:
            stamp, _, line = raw.rstrip("\n").partition(" ")
            line = TERMINAL_CONTROL.sub("", line)
            lines.append(line)
            # The console may glue a marker to the firmware's last words.
            if "KB-" in line:
                line = line[line.index("KB-"):]
            if line.startswith("KB-RESULT "):
                _, verdict, name = line.split(" ", 2)
                results.append((verdict, name))
            elif line.startswith("KB-NOTE "):
                notes.append(line[len("KB-NOTE "):])
            elif line.startswith("KB-FIGURE "):
                _, name, value = line.split(" ", 2)
                figures[name] = value
                if name == "device-enumerated-s":
                    enumerated_at = float(stamp)
            elif line == "KB-DONE":
                done = True
            if (found := ENUMERATED.search(line)):
                plugs.append(int(found.group(1)))
            if ECHO.search(line):
                kernel_echo = line

    if not args.figures_only:
        print("\n".join(lines))
        print("\n== kernel-bus results")
        for verdict, name in results:
            print(f"  {verdict}  {name}")
        for note in notes:
            print(f"  note: {note}")
    print("\n== kernel-bus figures (informative, not goals)")
    if enumerated_at is not None:
        print(f"  boot to device enumerated: {enumerated_at - args.boot_started:.2f} s from QEMU's "
              f"start (guest clock: kernel {figures.get('kernel-started-s', '?')} s, modules "
              f"{figures.get('modules-loaded-s', '?')} s, configured "
              f"{figures['device-enumerated-s']} s)")
    else:
        print("  boot to device enumerated: not reached")
    print(f"  plug-in to configured: {spread(plugs, 'ms')}")
    print(f"  echo transfer, kernel stack (dummy_hcd, full speed): {echo_figure(kernel_echo)}")
    print(f"  echo transfer, the virtual device on this host:     {echo_figure(args.umockdev_echo)}")

    failed = [name for verdict, name in results if verdict != "PASS"]
    if not done:
        print("kernel-bus: the guest did not finish its run (crash, hang or time limit)",
              file=sys.stderr)
    if failed:
        print(f"kernel-bus: failed: {', '.join(failed)}", file=sys.stderr)
    if not results:
        print("kernel-bus: the guest reported no result", file=sys.stderr)
    return 0 if done and results and not failed else 1


if __name__ == "__main__":
    sys.exit(main())

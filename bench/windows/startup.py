#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Start-up to a shown window under Wine: kelvora.exe against a minimal Win32 window with one line
of text, side by side in one run (bench_windows_startup, on a virtual X server of its own, in the
window tests' Wine prefix), each figure with its spread and the ratio with its goal.

    startup.py --runner tests/win32/run-on-virtual-display --prefix DIR --bench BENCH.exe \
        --kelvora KELVORA.exe --minimal MINIMAL.exe [--rounds N]

Exit code 0 when every run measured (whatever the goal), 1 when one could not.
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from figures import CannotMeasure, figure, run_json, spread  # noqa: E402

RATIO_GOAL = 1.5


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--kelvora", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    try:
        times = run_json([args.runner, args.prefix, args.bench, str(args.rounds),
                          windows_path(args.kelvora), windows_path(args.minimal)], 600)
    except CannotMeasure as failure:
        print(f"windows startup: {failure}", file=sys.stderr)
        return 1
    kelvora, minimal = times["kelvora_ms"], times["minimal_ms"]
    ratios = [k / m for k, m in zip(kelvora, minimal)]
    figure("kelvora.exe start-up to a shown window under Wine", f"{statistics.median(kelvora):.1f}",
           "ms", spread_text=spread(kelvora, 1, "rounds"))
    figure("minimal Win32 window with one line of text under Wine",
           f"{statistics.median(minimal):.1f}", "ms", spread_text=spread(minimal, 1, "rounds"))
    ratio = statistics.median(ratios)
    figure("kelvora.exe start-up / minimal Win32 window", f"{ratio:.2f}", "",
           goal=f"<= {RATIO_GOAL}", met=ratio <= RATIO_GOAL, spread_text=spread(ratios, 2, "rounds"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

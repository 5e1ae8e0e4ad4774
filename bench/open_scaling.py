#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What an open costs per device it walks and per device on the bus that it does not walk.

Runs bench_open_on_bus under umockdev-wrapper on buses of 1, 9 and 33 devices: the Kelvora alone,
and with 8 or 32 other devices ahead of it and behind it in bus order. How many of them the open
walks (attach, descriptor read, detach) before it reaches the Kelvora depends on the order in which
libusb lists them; each run reports how many devices the walk reached, and the figures follow that,
not the bus order. The buses run by turns, round after round; per round, a least-squares fit over
the five buses gives the open's cost per device walked and per device on the bus that it does not
walk. The open's own work for a device it does not walk is listing it: that listing, timed apart on
each bus, carries the goal (a small fraction of one walked device). The whole open's figure for
such a device is informative: on the virtual device it also holds the transport's cost, since
umockdev serves every device node from one thread, which the last request of the walk pays.
Prints each figure on one line with its spread over the rounds (min, median, max).

Exit code 0 when everything measured (whatever the goals), 1 when a run failed, 2 for bad usage.
"""

import argparse
import os
import statistics
import sys

from figures import CannotMeasure, figure, run_json, spread

OTHERS = (8, 32)
# A device on the bus that the open does not walk may cost at most this share of a walked one.
LISTED_SHARE_GOAL = 0.02
RUN_SECONDS = 120


def run(wrapper, program, before, after):
    return run_json([wrapper, program, "--before", str(before), "--after", str(after)], RUN_SECONDS)


def figure_of(name, values, decimals, unit, goal=None, met=None):
    """The median of the rounds as the figure, with their spread."""
    figure(name, f"{statistics.median(values):.{decimals}f}", unit, goal, met,
           spread(values, decimals, "rounds"))


BUSES = [(0, 0)] + [(others, 0) for others in OTHERS] + [(0, others) for others in OTHERS]


def solve(matrix, vector):
    """The solution of a small system of linear equations (Gaussian elimination)."""
    size = len(vector)
    rows = [list(row) + [value] for row, value in zip(matrix, vector)]
    for column in range(size):
        pivot = max(range(column, size), key=lambda row: abs(rows[row][column]))
        rows[column], rows[pivot] = rows[pivot], rows[column]
        if abs(rows[column][column]) < 1e-12:
            raise CannotMeasure("the buses do not tell walked devices from listed ones apart")
        for row in range(size):
            if row != column:
                factor = rows[row][column] / rows[column][column]
                rows[row] = [a - factor * b for a, b in zip(rows[row], rows[column])]
    return [rows[i][size] / rows[i][i] for i in range(size)]


def fit(results, key):
    """Least squares of key = base + per_walked * (walked - 1) + per_listed * (listed, not walked)."""
    points = [((1.0, r["walked"] - 1.0, r["before"] + r["after"] + 1.0 - r["walked"]), r[key])
              for r in results]
    normal = [[sum(x[i] * x[j] for x, _ in points) for j in range(3)] for i in range(3)]
    right = [sum(x[i] * y for x, y in points) for i in range(3)]
    return solve(normal, right)


def slope_per_bus_device(results, key):
    """Least squares of key = base + slope * (other devices on the bus)."""
    points = [(r["before"] + r["after"], r[key]) for r in results]
    mean_x = statistics.mean(x for x, _ in points)
    mean_y = statistics.mean(y for _, y in points)
    return (sum((x - mean_x) * (y - mean_y) for x, y in points) /
            sum((x - mean_x) ** 2 for x, _ in points))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wrapper", required=True, help="umockdev-wrapper")
    parser.add_argument("--program", required=True, help="bench_open_on_bus")
    parser.add_argument("--rounds", type=int, default=7, help="rounds over every bus (default 7)")
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        print(f"open_scaling: {args.program} is not a program", file=sys.stderr)
        return 2
    table = {bus: [] for bus in BUSES}
    fits = []
    first_fits = []
    listing_slopes = []
    request_slopes = []
    try:
        for _ in range(args.rounds):
            results = [run(args.wrapper, args.program, *bus) for bus in BUSES]
            for bus, result in zip(BUSES, results):
                table[bus].append(result)
            fits.append(fit(results, "open_us"))
            first_fits.append(fit(results, "first_open_us"))
            listing_slopes.append(slope_per_bus_device(results, "list_us"))
            request_slopes.append(slope_per_bus_device(results, "request_us"))
    except CannotMeasure as failure:
        print(f"open_scaling: {failure}", file=sys.stderr)
        return 1
    print(f"open: {args.rounds} rounds over buses of 1, 9 and 33 devices, by turns; in every run one "
          f"open starts the shared libusb session and the median of 15 later opens is the open's cost")
    for (before, after), results in table.items():
        walked = sorted({r["walked"] for r in results})
        figure_of(f"open, {before} devices ahead of the Kelvora and {after} behind, "
               f"{'/'.join(map(str, walked))} walked", [r["open_us"] for r in results], 1, "us")
    # Fitted per round over the five buses: the open's cost per device it walks (attach,
    # descriptor read, detach) and per device it only finds listed.
    per_walked = [f[1] for f in fits]
    figure_of("open, cost per device walked (attach, descriptor read, detach)", per_walked, 1, "us")
    figure_of("open, cost per device on the bus not walked (informative: the whole open, noisy)",
           [f[2] for f in fits], 2, "us")
    figure_of("one request to the Kelvora, cost per device on the bus (informative: the virtual "
           "device's server polls every node)", request_slopes, 2, "us")
    figure_of("first open (starts libusb), cost per device on the bus (informative: once a process)",
           [f[1] + f[2] for f in first_fits], 1, "us")
    # What the open itself does with a device it does not walk: it lists it.
    limit = LISTED_SHARE_GOAL * statistics.median(per_walked)
    figure_of("open, its listing's cost per device on the bus", listing_slopes, 3, "us",
           f"<= {LISTED_SHARE_GOAL:.0%} of a walked device ({limit:.1f} us)",
           statistics.median(listing_slopes) <= limit)
    return 0


if __name__ == "__main__":
    sys.exit(main())

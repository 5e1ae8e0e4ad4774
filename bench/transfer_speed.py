#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The virtual device's speed per control transfer under the launcher, and the cost of its log.

Runs bench_control_transfer (echo control transfers through plain libusb, timed one by one) under
the launcher in four placements, by turns with the order turning every round: at the default
timer slack (50 us) and at 1 ns, each pinned to one CPU (taskset -c 0) and free. The slack and
the placement used to decide how fast the launcher's thread and the client's handed requests
over; with each process answering its own usbfs requests they should not matter. Also, for
comparison only, the same through umockdev's server (--usbfs-server). Then runs 100,000 transfers
with --log and compares the median per transfer of the last quarter with that of the first: a log
that copied its whole history on every pass would make later requests dearer. Every figure is one
line, with its goal and whether it is met, and the spread (min, median, max) over the runs.

Exit code 0 when everything measured (whatever the goals), 1 when a run failed, 2 for bad usage.
"""

import argparse
import os
import statistics
import sys
import tempfile

from figures import CannotMeasure, figure, run_json, spread

TRANSFER_GOAL_US = 5.0
LOG_QUARTER_RATIO_GOAL = 1.05
LOG_REQUESTS = 100_000
RUN_SECONDS = 600  # far above any run; a hung run fails instead of hanging
DEFAULT_SLACK_NS = 50_000
# The slack is set in a shell that then becomes the launcher: the launcher and its command inherit it.
WITH_SLACK = ["/bin/sh", "-c", 'echo "$0" > /proc/self/timerslack_ns && exec "$@"']
PLACEMENTS = {
    "default slack, pinned to CPU 0": (DEFAULT_SLACK_NS, True),
    "default slack, free": (DEFAULT_SLACK_NS, False),
    "1 ns slack, pinned to CPU 0": (1, True),
    "1 ns slack, free": (1, False),
}


def run_client(launcher, client, requests, slack_ns=DEFAULT_SLACK_NS, pinned=False, options=()):
    """The client's JSON result under the launcher."""
    command = ["taskset", "-c", "0"] if pinned else []
    command += WITH_SLACK + [str(slack_ns), launcher, *options, "--", client,
                             "--requests", str(requests)]
    return run_json(command, RUN_SECONDS)


def transfer_times(launcher, client, runs, requests):
    times = {name: [] for name in PLACEMENTS}
    names = list(PLACEMENTS)
    for run in range(runs + 1):
        shift = run % len(names)
        for name in names[shift:] + names[:shift]:
            slack_ns, pinned = PLACEMENTS[name]
            median = run_client(launcher, client, requests, slack_ns, pinned)["median_us"]
            if run > 0:  # the first round warms up, untimed
                times[name].append(median)
    print(f"control transfers: {runs} rounds of {requests} in each placement by turns, after one "
          f"untimed round; median per transfer of every run")
    for name, values in times.items():
        median = statistics.median(values)
        figure(f"control transfer under the launcher, {name}, median per transfer",
               f"{median:.2f}", "us", f"<= {TRANSFER_GOAL_US:g} us", median <= TRANSFER_GOAL_US,
               spread(values, 2))


def server_times(launcher, client, runs, requests):
    values = [run_client(launcher, client, requests, options=["--usbfs-server"])["median_us"]
              for _ in range(runs)]
    figure("control transfer through umockdev's server (--usbfs-server), default slack, free, "
           "median per transfer (informative)", f"{statistics.median(values):.1f}", "us",
           spread_text=spread(values, 1))


def log_scaling(launcher, client, runs):
    ratios = []
    with tempfile.TemporaryDirectory() as directory:
        log_file = os.path.join(directory, "requests.jsonl")
        for _ in range(runs):
            result = run_client(launcher, client, LOG_REQUESTS, options=["--log", log_file])
            with open(log_file) as log:
                logged = sum(1 for _ in log)
            # A log that lost requests would be cheap for the wrong reason.
            if logged < LOG_REQUESTS:
                raise CannotMeasure(f"the request log holds {logged} of {LOG_REQUESTS} requests")
            quarters = result["quarter_median_us"]
            ratios.append(quarters[-1] / quarters[0])
    ratio = statistics.median(ratios)
    figure(f"request log, last/first quarter of {LOG_REQUESTS:,} requests per request",
           f"{ratio:.3f}", "", f"<= {LOG_QUARTER_RATIO_GOAL}", ratio <= LOG_QUARTER_RATIO_GOAL,
           spread(ratios, 3))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", required=True, help="kelvora-virtual-device")
    parser.add_argument("--client", required=True, help="bench_control_transfer")
    parser.add_argument("--runs", type=int, default=9, help="rounds of every placement (default 9)")
    parser.add_argument("--requests", type=int, default=20000,
                        help="transfers per run (default 20000)")
    parser.add_argument("--log-runs", type=int, default=3,
                        help="100,000-request runs with --log (default 3)")
    args = parser.parse_args()
    for program in (args.launcher, args.client):
        if not os.access(program, os.X_OK):
            print(f"transfer_speed: {program} is not a program", file=sys.stderr)
            return 2
    try:
        transfer_times(args.launcher, args.client, args.runs, args.requests)
        server_times(args.launcher, args.client, 3, 1000)
        log_scaling(args.launcher, args.client, args.log_runs)
    except CannotMeasure as failure:
        print(f"transfer_speed: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

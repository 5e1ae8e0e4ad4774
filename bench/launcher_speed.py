#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The virtual device's speed under two launchers, side by side, and the cost of its request log.

Runs bench_control_transfer (echo control transfers through plain libusb, timed one by one) under
an earlier launcher and under this one, by turns, the order turning every run, and compares the
median time per transfer run by run. Then runs 100,000 transfers under this launcher with --log and
compares the median per transfer of the last quarter with that of the first: a log that copied its
whole history on every pass would make later requests dearer. Every figure is one line, with its
goal and whether it is met, and the spread (min, median, max) over the runs.

Exit code 0 when everything measured (whatever the goals), 1 when a run failed, 2 for bad usage.
"""

import argparse
import os
import statistics
import sys
import tempfile

from figures import CannotMeasure, figure, run_json, spread

TRANSFER_RATIO_GOAL = 0.75
LOG_QUARTER_RATIO_GOAL = 1.05
LOG_REQUESTS = 100_000
RUN_SECONDS = 600  # far above any run; a hung run fails instead of hanging


def run_client(launcher, client, requests, log_file=None):
    """The client's JSON result under this launcher."""
    command = [launcher]
    if log_file:
        command += ["--log", log_file]
    command += ["--", client, "--requests", str(requests)]
    return run_json(command, RUN_SECONDS)


def compare_launchers(before, after, client, runs, requests):
    times = {"before": [], "after": []}
    launchers = {"before": before, "after": after}
    for run in range(runs + 1):
        order = ["before", "after"] if run % 2 == 0 else ["after", "before"]
        for which in order:
            median = run_client(launchers[which], client, requests)["median_us"]
            if run > 0:  # the first pair warms up, untimed
                times[which].append(median)
    ratios = [a / b for a, b in zip(times["after"], times["before"])]
    print(f"control transfers: {runs} runs of {requests} under each launcher by turns, after one "
          f"untimed each; median per transfer of every run")
    figure("control transfer, earlier launcher, median per transfer", f"{statistics.median(times['before']):.1f}",
           "us", spread_text=spread(times["before"], 1))
    figure("control transfer, this launcher, median per transfer", f"{statistics.median(times['after']):.1f}",
           "us", spread_text=spread(times["after"], 1))
    ratio = statistics.median(ratios)
    figure("control transfer this launcher/earlier, median of the pairs", f"{ratio:.3f}", "",
           f"<= {TRANSFER_RATIO_GOAL}", ratio <= TRANSFER_RATIO_GOAL, spread(ratios, 3))


def log_scaling(launcher, client, runs, label, goal):
    ratios = []
    with tempfile.TemporaryDirectory() as directory:
        log_file = os.path.join(directory, "requests.jsonl")
        for _ in range(runs):
            result = run_client(launcher, client, LOG_REQUESTS, log_file)
            with open(log_file) as log:
                logged = sum(1 for _ in log)
            # A log that lost requests would be cheap for the wrong reason.
            if logged < LOG_REQUESTS:
                raise CannotMeasure(f"the request log holds {logged} of {LOG_REQUESTS} requests")
            quarters = result["quarter_median_us"]
            ratios.append(quarters[-1] / quarters[0])
    ratio = statistics.median(ratios)
    name = f"request log, {label}, last/first quarter of {LOG_REQUESTS:,} requests per request"
    if goal:
        figure(name, f"{ratio:.3f}", "", f"<= {LOG_QUARTER_RATIO_GOAL}",
               ratio <= LOG_QUARTER_RATIO_GOAL, spread(ratios, 3))
    else:
        figure(name + " (informative)", f"{ratio:.3f}", "", spread_text=spread(ratios, 3))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True, help="the earlier kelvora-virtual-device")
    parser.add_argument("--after", required=True, help="this kelvora-virtual-device")
    parser.add_argument("--client", required=True, help="bench_control_transfer")
    parser.add_argument("--runs", type=int, default=15, help="runs under each launcher (default 15)")
    parser.add_argument("--requests", type=int, default=2000, help="transfers per run (default 2000)")
    parser.add_argument("--log-runs", type=int, default=3, help="100,000-request runs with --log (default 3)")
    args = parser.parse_args()
    for program in (args.before, args.after, args.client):
        if not os.access(program, os.X_OK):
            print(f"launcher_speed: {program} is not a program", file=sys.stderr)
            return 2
    try:
        compare_launchers(args.before, args.after, args.client, args.runs, args.requests)
        log_scaling(args.after, args.client, args.log_runs, "this launcher", goal=True)
        log_scaling(args.before, args.client, 1, "earlier launcher", goal=False)
    except CannotMeasure as failure:
        print(f"launcher_speed: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

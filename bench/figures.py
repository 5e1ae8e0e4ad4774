# SPDX-License-Identifier: MIT
"""What the benchmark scripts share: the figure line every benchmark prints, the spread of a
noisy figure, and a measuring program run with a deadline that answers one JSON object."""

import json
import statistics
import subprocess


class CannotMeasure(Exception):
    pass


def spread(values, decimals, over="runs"):
    """(min A, median B, max C over N runs) of the values."""
    return (f"(min {min(values):.{decimals}f}, median {statistics.median(values):.{decimals}f}, "
            f"max {max(values):.{decimals}f} over {len(values)} {over})")


def figure(name, value, unit, goal=None, met=None, spread_text=""):
    """<name>: <value> <unit>  [spread]  [goal <goal>  met | NOT met], on one line."""
    line = f"{name}: {value}{' ' + unit if unit else ''}"
    if spread_text:
        line += f"  {spread_text}"
    if goal is not None:
        line += f"  goal {goal}  {'met' if met else 'NOT met'}"
    print(line, flush=True)


def run_json(command, timeout_seconds):
    """The JSON object that the command prints; CannotMeasure when it fails or hangs."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout_seconds)
    except subprocess.TimeoutExpired:
        raise CannotMeasure(f"{' '.join(command)} did not end within {timeout_seconds} s") from None
    if done.returncode != 0:
        raise CannotMeasure(f"{' '.join(command)} ended with {done.returncode}: {done.stderr.strip()}")
    return json.loads(done.stdout)

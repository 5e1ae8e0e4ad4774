#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Start-up and peak memory of kelvora against a minimal Qt Widgets program, on an X server of its own.

Starts Xvfb, then runs the programs by turns: kelvora, the minimal program (the yardstick of the
goals) and the minimal program showing one line of text (a second yardstick, informative: a window
with text starts Qt's font system before it is mapped, the bare one does not). Each run: spawn, wait for the program's top-level
window to be mapped (MapNotify on the root window; no window manager runs, so the program maps its
window itself), close it with WM_DELETE_WINDOW as a window manager's close button does, and wait for
the exit, which gives the peak resident memory (wait4's ru_maxrss). Prints the medians, the ratios
and the memory difference, each figure on one line with its goal.

Exit code 0 when every run measured (whatever the goals), 1 when a run could not, 2 for bad usage.
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import sys
import tempfile
import time

from Xlib import X, display, protocol

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "python"))
from kelvora_display import DisplayError, VirtualDisplay  # noqa: E402

WAIT_SECONDS = 30  # a deadline for every step of a run, so that a broken run fails, never hangs
TIME_RATIO_GOAL = 1.15
RSS_DIFFERENCE_GOAL_MIB = 3.0


class CannotMeasure(Exception):
    pass


class XServer:
    def __init__(self):
        self.screen = VirtualDisplay()
        try:
            self.screen.start()
        except DisplayError as failure:
            raise CannotMeasure(str(failure)) from None
        self.name = self.screen.name
        self.x = display.Display(self.name)
        self.root = self.x.screen().root
        # Every window mapped on the root reaches us as a MapNotify.
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.x.sync()
        self.wm_pid = self.x.intern_atom("_NET_WM_PID")
        self.wm_protocols = self.x.intern_atom("WM_PROTOCOLS")
        self.wm_delete = self.x.intern_atom("WM_DELETE_WINDOW")

    def stop(self):
        self.x.close()
        self.screen.stop()

    def drain(self):
        while self.x.pending_events():
            self.x.next_event()

    def owner_pid(self, window):
        try:
            value = window.get_full_property(self.wm_pid, X.AnyPropertyType)
        except Exception:  # a window that went away while we looked
            return None
        return value.value[0] if value and len(value.value) else None

    def close(self, window):
        """Asks the window to close, as the window manager's close button does."""
        event = protocol.event.ClientMessage(window=window, client_type=self.wm_protocols,
                                             data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.x.flush()


def exited(pid):
    """(status, rusage) of a child that has ended, without waiting; None while it runs."""
    reaped, status, usage = os.wait4(pid, os.WNOHANG)
    return (status, usage) if reaped == pid else None


def one_run(server, command, log):
    """Spawn to mapped and spawn to exit in seconds, and the peak RSS in KiB, of one run."""
    env = dict(os.environ, DISPLAY=server.name, QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    server.drain()
    log.seek(0)
    log.truncate()
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_DUP2, log.fileno(), 1), (os.POSIX_SPAWN_DUP2, log.fileno(), 2)]
    program = command[0]
    name = os.path.basename(program)
    start = time.monotonic()
    pid = os.posix_spawn(program, command, env, file_actions=actions)
    # Readable once the program has ended: the waits below sleep in select, they do not poll.
    ended_fd = os.pidfd_open(pid)
    try:
        deadline = start + WAIT_SECONDS
        window = None
        while window is None:
            while window is None and server.x.pending_events():
                event = server.x.next_event()
                seen = time.monotonic()
                if event.type == X.MapNotify and not event.override and \
                        server.owner_pid(event.window) == pid:
                    window, mapped = event.window, seen - start
            if window is not None:
                break
            if exited(pid) is not None:
                pid = None
                raise CannotMeasure(f"{name} ended before its window was mapped")
            left = deadline - time.monotonic()
            if left <= 0:
                raise CannotMeasure(f"{name} mapped no window within {WAIT_SECONDS} s")
            select.select([server.x.fileno(), ended_fd], [], [], left)
        server.close(window)
        if not select.select([ended_fd], [], [], WAIT_SECONDS)[0]:
            raise CannotMeasure(f"{name} did not end within {WAIT_SECONDS} s of its window's close")
        total = time.monotonic() - start
        status, usage = exited(pid)
        pid = None
        if os.waitstatus_to_exitcode(status) != 0:
            raise CannotMeasure(f"{name} ended with {os.waitstatus_to_exitcode(status)}")
        return mapped, total, usage.ru_maxrss
    except CannotMeasure as failure:
        log.seek(0)
        output = log.read().strip()
        raise CannotMeasure(f"{failure}{': ' + output if output else ''}") from None
    finally:
        os.close(ended_fd)
        if pid is not None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


def figure(name, value, unit, goal=None, met=None):
    line = f"{name}: {value}{' ' + unit if unit else ''}"
    if goal is not None:
        line += f"  goal {goal}  {'met' if met else 'NOT met'}"
    print(line, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kelvora", required=True, help="the kelvora program")
    parser.add_argument("--minimal", required=True, help="the minimal Qt program (bench_minimal_window)")
    parser.add_argument("--runs", type=int, default=21, help="timed runs of each (at least 20; default 21)")
    parser.add_argument("--warm-up", type=int, default=2, help="untimed runs of each first (default 2)")
    args = parser.parse_args()
    if args.runs < 20:
        parser.error("--runs must be at least 20")
    if shutil.which("Xvfb") is None:
        print("startup: Xvfb is missing; scripts/setup installs it", file=sys.stderr)
        return 2
    programs = {"kelvora": [os.path.abspath(args.kelvora)],
                "minimal": [os.path.abspath(args.minimal)],
                "minimal with text": [os.path.abspath(args.minimal), "--with-text"]}
    for command in programs.values():
        if not os.access(command[0], os.X_OK):
            print(f"startup: {command[0]} is not a program", file=sys.stderr)
            return 2

    mapped = {name: [] for name in programs}
    total = {name: [] for name in programs}
    rss = {name: [] for name in programs}
    try:
        server = XServer()
    except CannotMeasure as failure:
        print(f"startup: {failure}", file=sys.stderr)
        return 1
    try:
        with tempfile.TemporaryFile(mode="w+") as log:
            for run in range(args.warm_up + args.runs):
                # By turns, and the order turns every run, so that none always goes first.
                names = list(programs)
                shift = run % len(names)
                order = names[shift:] + names[:shift]
                for name in order:
                    to_map, to_exit, peak = one_run(server, programs[name], log)
                    if run >= args.warm_up:
                        mapped[name].append(to_map)
                        total[name].append(to_exit)
                        rss[name].append(peak)
    except CannotMeasure as failure:
        print(f"startup: {failure}", file=sys.stderr)
        return 1
    finally:
        server.stop()

    median_ms = {name: {"mapped": statistics.median(mapped[name]) * 1000,
                        "total": statistics.median(total[name]) * 1000} for name in programs}
    median_rss = {name: statistics.median(rss[name]) for name in programs}
    print(f"start-up: {args.runs} runs of each by turns after {args.warm_up} untimed, on Xvfb {server.name}")
    for name in programs:
        figure(f"start-up {name}, spawn to window mapped, median", f"{median_ms[name]['mapped']:.1f}", "ms")
        figure(f"start-up {name}, spawn to exit after the close, median", f"{median_ms[name]['total']:.1f}", "ms")
        figure(f"start-up {name}, peak RSS, median", f"{median_rss[name] / 1024:.2f}", "MiB")
    for part, what in (("mapped", "spawn to window mapped"), ("total", "spawn to exit")):
        ratio = median_ms["kelvora"][part] / median_ms["minimal with text"][part]
        figure(f"start-up kelvora/minimal with text, {what} (informative)", f"{ratio:.3f}", "")
    difference = (median_rss["kelvora"] - median_rss["minimal with text"]) / 1024
    figure("start-up peak RSS kelvora over minimal with text (informative)", f"{difference:.2f}", "MiB")
    for part, what in (("mapped", "spawn to window mapped"), ("total", "spawn to exit")):
        ratio = median_ms["kelvora"][part] / median_ms["minimal"][part]
        figure(f"start-up kelvora/minimal, {what}", f"{ratio:.3f}", "", f"<= {TIME_RATIO_GOAL}",
               ratio <= TIME_RATIO_GOAL)
    difference = (median_rss["kelvora"] - median_rss["minimal"]) / 1024
    figure("start-up peak RSS kelvora over minimal", f"{difference:.2f}", "MiB",
           f"<= {RSS_DIFFERENCE_GOAL_MIB:.0f} MiB", difference <= RSS_DIFFERENCE_GOAL_MIB)
    return 0


if __name__ == "__main__":
    sys.exit(main())

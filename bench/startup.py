#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Start-up and peak memory of kelvora against a minimal Qt Widgets program, on an X server of its own.

Starts Xvfb, then runs the programs by turns: kelvora, the minimal program showing one line of text
(the yardstick of the goals: a window with text starts Qt's font system before it is mapped, as
kelvora's must) and the bare minimal program (informative: it draws no text before it is mapped).
Each run: spawn, wait for the program's top-level window to be mapped (MapNotify on the root
window; no window manager runs, so the program maps its window itself), close it with
WM_DELETE_WINDOW as a window manager's close button does, and wait for the exit, which gives the
peak resident memory (wait4's ru_maxrss). Prints the medians, and the ratios and the memory
difference of the runs made side by side in one round, each figure on one line with its spread
(min, median, max over the rounds) and its goal.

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

from figures import figure, spread

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support", "python"))
from kelvora_display import DisplayError, VirtualDisplay  # noqa: E402

WAIT_SECONDS = 30  # a deadline for every step of a run, so that a broken run fails, never hangs
TIME_RATIO_GOAL = 1.05
RSS_DIFFERENCE_GOAL_MIB = 1.0
YARDSTICK = "minimal with text"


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
    """Spawn to mapped and spawn to exit in seconds, the peak RSS in KiB and the CPU time in
    seconds, of one run."""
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
        return mapped, total, usage.ru_maxrss, usage.ru_utime + usage.ru_stime
    except CannotMeasure as failure:
        log.seek(0)
        output = log.read().strip()
        raise CannotMeasure(f"{failure}{': ' + output if output else ''}") from None
    finally:
        os.close(ended_fd)
        if pid is not None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kelvora", required=True, help="the kelvora program")
    parser.add_argument("--minimal", required=True, help="the minimal Qt program (bench_minimal_window)")
    parser.add_argument("--runs", type=int, default=301,
                        help="timed rounds, one run of each (at least 20; default 301)")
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
    cpu = {name: [] for name in programs}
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
                    to_map, to_exit, peak, used = one_run(server, programs[name], log)
                    if run >= args.warm_up:
                        mapped[name].append(to_map)
                        total[name].append(to_exit)
                        rss[name].append(peak)
                        cpu[name].append(used)
    except CannotMeasure as failure:
        print(f"startup: {failure}", file=sys.stderr)
        return 1
    finally:
        server.stop()

    print(f"start-up: {args.runs} rounds of each by turns after {args.warm_up} untimed, on Xvfb {server.name}")
    for name in programs:
        figure(f"start-up {name}, spawn to window mapped, median",
               f"{statistics.median(mapped[name]) * 1000:.1f}", "ms")
        figure(f"start-up {name}, spawn to exit after the close, median",
               f"{statistics.median(total[name]) * 1000:.1f}", "ms")
        figure(f"start-up {name}, peak RSS, median", f"{statistics.median(rss[name]) / 1024:.2f}", "MiB")
        figure(f"start-up {name}, close to exit, median",
               f"{statistics.median(t - m for t, m in zip(total[name], mapped[name])) * 1000:.1f}", "ms")
        figure(f"start-up {name}, CPU time of the whole run (user and system), median",
               f"{statistics.median(cpu[name]) * 1000:.1f}", "ms")
    # Ratios and differences round by round: the runs of one round are made side by side.
    for against, informative in (("minimal", True), (YARDSTICK, False)):
        for times, what in ((mapped, "spawn to window mapped"), (total, "spawn to exit")):
            ratios = [k / m for k, m in zip(times["kelvora"], times[against])]
            ratio = statistics.median(ratios)
            if informative:
                figure(f"start-up kelvora/{against}, {what} (informative)", f"{ratio:.3f}", "",
                       spread_text=spread(ratios, 3, "rounds"))
            else:
                figure(f"start-up kelvora/{against}, {what}, median of the rounds", f"{ratio:.3f}", "",
                       f"<= {TIME_RATIO_GOAL}", ratio <= TIME_RATIO_GOAL, spread(ratios, 3, "rounds"))
        # The work the program does, which the machine's load does not stretch as it does the wall.
        cpu_ratios = [k / m for k, m in zip(cpu["kelvora"], cpu[against]) if m > 0]
        figure(f"start-up kelvora/{against}, CPU time of the whole run (informative)",
               f"{statistics.median(cpu_ratios):.3f}", "", spread_text=spread(cpu_ratios, 3, "rounds"))
        differences = [(k - m) / 1024 for k, m in zip(rss["kelvora"], rss[against])]
        difference = statistics.median(differences)
        if informative:
            figure(f"start-up peak RSS kelvora over {against} (informative)", f"{difference:.2f}", "MiB",
                   spread_text=spread(differences, 2, "rounds"))
        else:
            figure(f"start-up peak RSS kelvora over {against}, median of the rounds", f"{difference:.2f}",
                   "MiB", f"<= {RSS_DIFFERENCE_GOAL_MIB:.0f} MiB", difference <= RSS_DIFFERENCE_GOAL_MIB,
                   spread(differences, 2, "rounds"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

# SPDX-License-Identifier: MIT
"""A virtual X server (Xvfb) for the tests and benchmarks, with an accessibility bus when asked.

    with VirtualDisplay(accessibility=True) as screen:
        subprocess.run(["kelvora"], env=screen.env())

The accessibility bus is the one a desktop session has: a D-Bus session bus of our own
(nothing of the machine's session is used or changed) and AT-SPI's bus launcher on it, which
publishes the accessibility bus on the X server. `env()` gives a program what it needs to show
its window there and, with accessibility, to expose its controls; `use_in_this_process()` points
this process at the same buses, before it imports pyatspi.
"""

import os
import shutil
import signal
import subprocess
import time

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
START_SECONDS = 30  # a deadline for each server to come up, so that a broken machine fails fast


class DisplayError(Exception):
    pass


def _read_line_from_child(command, what, env=None):
    """Starts `command` with a pipe whose fd number replaces {fd}; returns (process, line)."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen([part.replace("{fd}", str(write_end)) for part in command],
                               pass_fds=(write_end,), env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        line = pipe.readline().strip()
    if not line:
        _stop(process)
        raise DisplayError(f"{what} did not start")
    return process, line


def _stop(process):
    """Ends a server we started and whatever it started in its session (its own group)."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(10)


class VirtualDisplay:
    def __init__(self, accessibility=False, screen="1024x768x24"):
        self.accessibility = accessibility
        self.screen = screen
        self.name = None
        self.bus_address = None
        self._xvfb = self._session_bus = self._bus_launcher = None

    @staticmethod
    def missing_tools(accessibility=False):
        """The programs this machine lacks for a display of this kind (scripts/setup has them)."""
        tools = ["Xvfb"] + (["dbus-daemon", "dbus-send", BUS_LAUNCHER] if accessibility else [])
        return [tool for tool in tools if shutil.which(tool) is None]

    def start(self):
        try:
            self._xvfb, number = _read_line_from_child(
                ["Xvfb", "-displayfd", "{fd}", "-screen", "0", self.screen, "-nolisten", "tcp"],
                "Xvfb")
            self.name = f":{number}"
            if self.accessibility:
                self._start_accessibility_bus()
        except BaseException:
            self.stop()
            raise
        return self

    def _start_accessibility_bus(self):
        self._session_bus, self.bus_address = _read_line_from_child(
            ["dbus-daemon", "--session", "--nofork", "--print-address={fd}"], "the D-Bus session")
        env = self.env()
        self._bus_launcher = subprocess.Popen(
            [BUS_LAUNCHER, "--launch-immediately"], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        # Ready once it answers on the session bus with the accessibility bus's address.
        deadline = time.monotonic() + START_SECONDS
        while True:
            asked = subprocess.run(
                ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                 "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                env=env, capture_output=True, text=True)
            if asked.returncode == 0 and asked.stdout.strip():
                return
            if self._bus_launcher.poll() is not None or time.monotonic() > deadline:
                raise DisplayError("the accessibility bus did not start")
            time.sleep(0.05)

    def stop(self):
        for process in (self._bus_launcher, self._session_bus, self._xvfb):
            _stop(process)
        self._xvfb = self._session_bus = self._bus_launcher = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exception):
        self.stop()

    def env(self, base=None):
        """The environment of a program that shows its window on this display."""
        env = dict(os.environ if base is None else base, DISPLAY=self.name, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        if self.accessibility:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
            env.pop("AT_SPI_BUS_ADDRESS", None)
            env.pop("NO_AT_BRIDGE", None)
        return env

    def use_in_this_process(self):
        """Points this process at the display and its buses; call it before importing pyatspi."""
        wanted = self.env()
        for name in set(os.environ) - set(wanted):
            del os.environ[name]
        os.environ.update(wanted)

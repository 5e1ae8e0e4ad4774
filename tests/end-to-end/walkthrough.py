#!/usr/bin/python3
"""Walks the real kelvora program through its commands on the virtual device, in a real X server.

Starts Xvfb, runs kelvora through kelvora-virtual-device, and drives the window with real X input
(xdotool clicks and keys at the controls' places). It follows the device's live request log to
know when a command has reached the device, reads what the window shows with OCR, saves
screenshots, closes the window and checks the launcher's report.

Exit code 0 when every check of the chosen scenarios holds; 1 otherwise; 2 for bad usage.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

WAIT_SECONDS = 60  # a deadline for anything the program must do, so a broken run fails, never hangs

# Control rectangles in the window's client area at the window's reference scale:
# left, top, width, height (children of GroupBox1 offset by its place, 7, 40).
REFERENCE_CLIENT_WIDTH = 408
GROUP = (7, 40)
CONTROLS = {
    "Button1": (8, 8, 105, 25),
    "Button2": (GROUP[0] + 8, GROUP[1] + 24, 75, 25),
    "Button3": (GROUP[0] + 8, GROUP[1] + 72, 75, 25),
    "Button4": (GROUP[0] + 136, GROUP[1] + 72, 75, 25),
    "SpinEdit1": (GROUP[0] + 88, GROUP[1] + 72, 41, 25),
    "Button5": (GROUP[0] + 8, GROUP[1] + 112, 129, 25),
}
# Regions read by OCR: the status bar, the value label Label1, the verdict label Label2.
REGIONS = {
    "status": (0, 206, 408, 19),
    "value": (GROUP[0] + 229, GROUP[1] + 29, 44, 19),
    "verdict": (GROUP[0] + 140, GROUP[1] + 108, 250, 32),
}


class CheckFailed(Exception):
    pass


class Walkthrough:
    def __init__(self, build, out, verbose, wrap=(), slowdown=1):
        self.wrap = list(wrap)
        self.wait_seconds = WAIT_SECONDS * slowdown
        self.build = build
        self.out = out
        self.verbose = verbose
        self.failures = []
        self.shots = []

    def say(self, text):
        print(text, flush=True)

    def check(self, condition, text):
        if condition:
            self.say(f"  ok   {text}")
        else:
            self.say(f"  FAIL {text}")
            self.failures.append(text)

    # --- the X server -------------------------------------------------------------------------
    def start_x(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise CheckFailed("Xvfb did not start")
        self.display_name = f":{number}"
        self.x = display.Display(self.display_name)

    def stop_x(self):
        self.x.close()
        self.xvfb.terminate()
        self.xvfb.wait(10)

    def env(self):
        env = dict(os.environ, DISPLAY=self.display_name, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        return env

    # --- the program --------------------------------------------------------------------------
    def launch(self, name, faults):
        self.name = name
        self.described = 0
        self.report = os.path.join(self.workdir, f"{name}-report.json")
        self.log = os.path.join(self.workdir, f"{name}-requests.jsonl")
        launcher = os.path.join(self.build, "virtual-device", "kelvora-virtual-device")
        kelvora = os.path.join(self.build, "app", "kelvora")
        command = [launcher, "--report", self.report, "--log", self.log, *faults, "--", *self.wrap, kelvora]
        self.say(f"$ {' '.join(os.path.basename(part) if i in (0, len(command) - 1) else part for i, part in enumerate(command))}")
        self.program = subprocess.Popen(command, env=self.env(), stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.window = self.wait_for_window("Form1")
        geometry = self.window.get_geometry()
        self.scale = geometry.width / REFERENCE_CLIENT_WIDTH
        place = self.window.translate_coords(self.x.screen().root, 0, 0)
        self.say(f"  window \"Form1\" at {-place.x},{-place.y}, client {geometry.width} x {geometry.height}")

    def wait_for_window(self, title):
        deadline = time.monotonic() + self.wait_seconds
        root = self.x.screen().root
        while time.monotonic() < deadline:
            for window in root.query_tree().children:
                try:
                    if window.get_wm_name() == title and window.get_attributes().map_state == X.IsViewable:
                        time.sleep(0.5 * self.wait_seconds / WAIT_SECONDS)  # let the first paint land
                        return window
                except Exception:  # a window that went away while we looked
                    pass
            if self.program.poll() is not None:
                raise CheckFailed(f"the program ended early:\n{self.program.stdout.read()}")
            time.sleep(0.1)
        raise CheckFailed(f"no window \"{title}\" within {self.wait_seconds} s")

    def place(self, rect):
        left, top, width, height = rect
        return (round((left + width / 2) * self.scale), round((top + height / 2) * self.scale))

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env(), check=True)

    def click(self, control):
        x, y = self.place(CONTROLS[control])
        self.xdotool("mousemove", "--window", str(self.window.id), str(x), str(y), "click", "1")

    def type_into_spin_edit(self, text):
        self.click("SpinEdit1")
        self.xdotool("key", "--window", str(self.window.id), "ctrl+a", "BackSpace")
        self.xdotool("type", "--window", str(self.window.id), "--delay", "20", text)

    def requests(self):
        try:
            with open(self.log) as lines:
                return [json.loads(line) for line in lines if line.strip()]
        except FileNotFoundError:
            return []

    def describe(self, requests):
        """What the device saw, one line per request; runs of echo requests in one line."""
        names = {0: "echo", 1: "get status", 2: "set bit", 3: "reset bit"}
        at = 0
        while at < len(requests):
            r = requests[at]
            if r["type"] == 192 and r["request"] == 0:
                run = at
                while run < len(requests) and requests[run]["type"] == 192 and requests[run]["request"] == 0:
                    run += 1
                results = sorted({q["result"] for q in requests[at:run]})
                self.say(f"    device: {run - at} echo requests, results {', '.join(results)}")
                at = run
                continue
            if r["type"] == 192:
                what = f"vendor request {r['request']} ({names.get(r['request'], '?')}), value {r['value']}, index {r['index']}, {r['length']} bytes"
            elif r["type"] == 128 and r["request"] == 6:
                what = f"GET_DESCRIPTOR {r['value'] >> 8}, {r['length']} bytes"
            else:
                what = f"request type {r['type']} code {r['request']}"
            self.say(f"    device: {what}: {r['result']}")
            at += 1

    def wait_for_requests(self, count, what):
        deadline = time.monotonic() + self.wait_seconds
        while time.monotonic() < deadline:
            if len(self.requests()) >= count:
                time.sleep(0.4 * self.wait_seconds / WAIT_SECONDS)  # the window update after the request
                seen = self.requests()
                self.describe(seen[self.described:])
                self.described = len(seen)
                return seen
            time.sleep(0.05)
        raise CheckFailed(f"{what}: the device saw {len(self.requests())} requests, not {count}, within {self.wait_seconds} s")

    def settle(self, seconds=0.6):
        time.sleep(seconds * self.wait_seconds / WAIT_SECONDS)

    def screenshot(self, label):
        path = os.path.join(self.out, f"{self.name}-{label}.png")
        subprocess.run(["import", "-window", str(self.window.id), path], env=self.env(), check=True,
                       stderr=subprocess.DEVNULL)
        self.shots.append(path)
        return path

    def read(self, shot, region):
        left, top, width, height = (round(v * self.scale) for v in REGIONS[region])
        crop = os.path.join(self.workdir, f"{os.path.basename(shot)}-{region}.png")
        subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                        "-colorspace", "Gray", "-resize", "400%", crop], check=True)
        text = subprocess.run(["tesseract", crop, "-", "--psm", "7"], capture_output=True,
                              text=True).stdout.strip()
        if self.verbose:
            self.say(f"  read {region}: {text!r}")
        return text

    def read_until(self, label, region, expected, seconds=10):
        """Screenshots and reads `region` until `expected(text)` holds or the time is up; the
        window may lag behind the device under load. Returns the last text read."""
        deadline = time.monotonic() + seconds * self.wait_seconds / WAIT_SECONDS
        while True:
            if self.shots and self.shots[-1].endswith(f"{self.name}-{label}.png"):
                self.shots.pop()
            text = self.read(self.screenshot(label), region)
            if expected(text) or time.monotonic() > deadline:
                return text
            time.sleep(0.3)

    def blank(self, shot, region):
        """Whether a region holds no text: one flat colour (the size grip at the right is left out)."""
        left, top, width, height = (round(v * self.scale) for v in REGIONS[region])
        width = width * 3 // 4
        spread = subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                                 "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"],
                                capture_output=True, text=True, check=True).stdout.strip()
        return float(spread) < 0.01

    def close(self):
        """Asks the window to close, as the window manager's close button does."""
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        event = protocol.event.ClientMessage(window=self.window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(event)
        self.x.flush()
        try:
            code = self.program.wait(self.wait_seconds)
        except subprocess.TimeoutExpired:
            self.program.kill()
            raise CheckFailed("the program did not end after its window was closed")
        self.check(code == 0, f"closing the window ends the program with exit code 0 (got {code})")
        with open(self.report) as report:
            return json.load(report)

    # --- scenarios ----------------------------------------------------------------------------
    def commands(self):
        self.say("\n== open, status, set and reset a bit, echo test passing ==")
        self.launch("commands", [])
        start = self.screenshot("1-start")
        self.check(self.blank(start, "status"), "the status bar starts empty")

        self.click("Button1")
        seen = self.wait_for_requests(1, "Open Kelvora")
        self.check(seen[0]["request"] == 6 and seen[0]["type"] == 0x80, "the open reads the device descriptor")
        opened = self.screenshot("2-opened")
        self.say(f"  status bar: {self.read(opened, 'status')!r}")

        self.click("Button2")
        seen = self.wait_for_requests(2, "Get Status")
        self.check(seen[1] == {**seen[1], "type": 192, "request": 1, "value": 0, "index": 0, "length": 2, "result": "ok"},
                   "Get Status sends vendor request 1 with 2 bytes")
        shown = self.read_until("3-status", "value", lambda text: text == "0")
        self.check(shown == "0", f"Label1 shows 0 after the first Get Status (read {shown!r})")

        for bit in ("5", "2"):
            self.type_into_spin_edit(bit)
            self.click("Button3")
        seen = self.wait_for_requests(4, "Setbit")
        self.check([(r["request"], r["index"], r["length"]) for r in seen[2:4]] == [(2, 5, 0), (2, 2, 0)],
                   "Setbit sends request 2 with the spin edit's bits 5 and 2 as index, no data")
        self.click("Button2")
        self.wait_for_requests(5, "Get Status")
        shown = self.read_until("4-bits-5-and-2", "value", lambda text: text == "36")
        self.check(shown == "36", f"Label1 shows 36 with bits 5 and 2 set (read {shown!r})")

        self.type_into_spin_edit("5")
        self.click("Button4")
        seen = self.wait_for_requests(6, "Resetbit")
        self.check((seen[5]["request"], seen[5]["index"]) == (3, 5), "Resetbit sends request 3 with bit 5")
        self.type_into_spin_edit("x")
        self.click("Button3")
        seen = self.wait_for_requests(7, "Setbit with a text that is not a number")
        self.check((seen[6]["request"], seen[6]["index"]) == (2, 0), "a spin text that is not a number sends bit 0")
        self.click("Button2")
        self.wait_for_requests(8, "Get Status")
        shown = self.read_until("5-bits-2-and-0", "value", lambda text: text == "5")
        self.check(shown == "5", f"Label1 shows 5 with bits 2 and 0 set (read {shown!r})")

        self.click("Button5")
        seen = self.wait_for_requests(8 + 1000, "Test 1000 cykles")
        self.settle()
        echoes = [r for r in seen[8:] if r["request"] == 0]
        self.check(len(echoes) == 1000 and all(r["result"] == "ok" for r in echoes), "the echo test sends 1000 echo requests")
        self.check(all(0 <= r["value"] <= 254 for r in echoes), "every test value lies in 0 to 254")
        passed = re.compile(r"Passed Ok! +[0-9Oo]+ ?Sek")
        verdict = self.read_until("6-echo-passed", "verdict", lambda text: passed.fullmatch(text) is not None)
        self.check(passed.fullmatch(verdict) is not None, f"Label2 shows the pass (read {verdict!r})")

        report = self.close()
        device = report["devices"][0]
        self.check(device["outputs"] == 5, f"the device's output byte ends at 5 (is {device['outputs']})")
        self.check(len(device["requests"]) == len(self.requests()), "the report holds every request of the live log")
        self.say(f"  the device saw {len(device['requests'])} requests; output byte {device['outputs']}")

    def wrong_echo(self):
        self.say("\n== the echo test failing: a wrong echo at request 500 ==")
        self.launch("wrong-echo", ["--wrong-echo-at", "500"])
        self.click("Button1")
        self.wait_for_requests(1, "Open Kelvora")
        self.click("Button5")
        seen = self.wait_for_requests(1 + 1000, "Test 1000 cykles")
        self.settle()
        self.check(sum(1 for r in seen if r["request"] == 0) == 1000, "all 1000 cycles run after the wrong echo")
        verdict = self.read_until("echo-failed", "verdict", lambda text: text == "Not Passed")
        self.check(verdict == "Not Passed", f"Label2 shows \"Not Passed\" (read {verdict!r})")
        self.close()

    def unplug(self):
        self.say("\n== the device unplugged in the middle of the echo test ==")
        self.launch("unplug", ["--unplug-after", "300"])
        self.click("Button1")
        self.wait_for_requests(1, "Open Kelvora")
        self.click("Button5")
        self.wait_for_requests(1 + 300, "Test 1000 cykles")
        verdict = self.read_until("unplugged", "verdict", lambda text: text == "Not Passed", WAIT_SECONDS)
        self.check(verdict == "Not Passed", f"the run ends with \"Not Passed\" (read {verdict!r})")
        status = self.read(self.shots[-1], "status")
        self.check("gone" in status, f"the status bar says the device is gone (read {status!r})")
        self.click("Button1")
        self.settle(1.5)
        self.say(f"  after Open Kelvora again: {self.read(self.screenshot('reopened'), 'status')!r}")
        self.close()
        self.check(True, "the window still answers after the unplug (it opened again and closed)")

    def run(self, scenarios):
        self.workdir = tempfile.mkdtemp(prefix="kelvora-walkthrough-")
        os.makedirs(self.out, exist_ok=True)
        self.start_x()
        try:
            for scenario in scenarios:
                try:
                    getattr(self, scenario.replace("-", "_"))()
                except CheckFailed as failure:
                    self.say(f"  FAIL {failure}")
                    self.failures.append(str(failure))
                    if getattr(self, "program", None) and self.program.poll() is None:
                        self.program.send_signal(signal.SIGTERM)
                        self.program.wait(10)
        finally:
            self.stop_x()
            shutil.rmtree(self.workdir, ignore_errors=True)
        self.say("\nscreenshots:")
        for shot in self.shots:
            self.say(f"  {shot}")
        self.say(f"\n{len(self.failures)} checks failed" if self.failures else "\nevery check held")
        return 1 if self.failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build tree (e.g. build/dev)")
    parser.add_argument("--out", required=True, help="where the screenshots go")
    parser.add_argument("--scenario", action="append", choices=["commands", "wrong-echo", "unplug"],
                        help="run only these (repeatable); all by default")
    parser.add_argument("--verbose", action="store_true", help="print what OCR read")
    parser.add_argument("--wrap", default="", help="a command that runs kelvora, e.g. \"valgrind --log-file=...\"")
    parser.add_argument("--slowdown", type=int, default=1, help="multiply every deadline (for --wrap)")
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "import", "convert", "tesseract"):
        if shutil.which(tool) is None:
            print(f"walkthrough: {tool} is missing; scripts/setup installs it", file=sys.stderr)
            return 2
    walkthrough = Walkthrough(os.path.abspath(args.build), os.path.abspath(args.out), args.verbose,
                              shlex.split(args.wrap), args.slowdown)
    return walkthrough.run(args.scenario or ["commands", "wrong-echo", "unplug"])


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Walks the real kelvora program through its commands and failures on the virtual device.

Starts a virtual X server with an accessibility bus of its own, runs kelvora through
kelvora-virtual-device (or, for an empty bus, umockdev-run), and drives the window with real X
input: clicks at the places that the accessibility tree gives for the controls, and keys. After
every step it reads through the tree what a person reads: the status text and its full form (the
panel's description), the output value Label1, the echo result Label2, the eight output boxes,
whether the commands show, and the bit number; and checks each exactly, and that the status text
is shown whole, not cut off at the bar's end. It listens on the accessibility bus as a screen
reader does and checks that the status, the value and the echo result announce every new text,
the same text again included. Status texts are
compared with what the component gives, as the test tool kelvora-status-texts prints them. It
follows the device's live request log to know what reached the device, saves screenshots, closes
the window and checks the launcher's report.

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
import traceback
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))
from kelvora_display import DisplayError, VirtualDisplay  # noqa: E402

from Xlib import X, display, protocol  # noqa: E402

pyatspi = None  # imported once the accessibility bus runs, which it connects to at import

WAIT_SECONDS = 60  # a deadline for anything the program must do, so a broken run fails, never hangs
POLL_SECONDS = 0.05

# Status keys of kelvora-status-texts: the codes the component reports, and the open's
# not-found result told apart by what its walk of the bus found.
SUCCESS = "0x00000000"
DEVICE_GONE = "0xE0002002"
NO_DEVICE_ATTACHED = "0xE0002007"
TIMEOUT = "0xE0002004"
NO_DEVICES = "0xE000100A"
NOT_FOUND_NO_MATCH = "0xE0000006:no-match"
NOT_FOUND_ACCESS_DENIED = "0xE0000006:access-denied"
NOT_FOUND_UNREADABLE = "0xE0000006:unreadable"

# What a person reads, by the accessible names of the controls.
BOXES = [f"Output bit {bit}" for bit in range(7, -1, -1)]  # as the row shows them, bit 7 first
VALUE, VERDICT, STATUS, BIT_NUMBER = "Output value", "Echo test result", "Status", "Bit number (0 to 7)"
COMMANDS = "Device commands"
HIDDEN = None

# The texts of a screenshot, as PNG text chunks (tests/packaging/check_docs_screenshots.py reads
# them back).
SHOWN_STATUS, SHOWN_STATUS_IN_FULL = "Kelvora status", "Kelvora status in full"


def add_png_texts(path, texts):
    """Adds each of TEXTS, a keyword and its text, to the PNG at PATH as an iTXt chunk (UTF-8,
    uncompressed), before the image's end."""
    with open(path, "rb") as image:
        data = image.read()
    end = data.rindex(b"IEND") - 4  # the end chunk's length field
    chunks = b""
    for keyword, text in texts.items():
        body = b"iTXt" + keyword.encode("latin-1") + b"\0\0\0\0\0" + (text or "").encode("utf-8")
        chunks += (len(body) - 4).to_bytes(4, "big") + body + zlib.crc32(body).to_bytes(4, "big")
    with open(path, "wb") as image:
        image.write(data[:end] + chunks + data[end:])

# Vendor request codes of the device.
ECHO, GET_STATUS, SET_BIT, RESET_BIT = 0, 1, 2, 3
VENDOR_IN = 0xC0

PASSED = re.compile(r"Passed Ok!  (0|[1-9][0-9]*) Sek")


class CheckFailed(Exception):
    pass


def boxes_text(bits):
    """Eight boxes as the row reads, bit 7 first: 1 ticked, 0 not, '-' hidden."""
    return "".join("-" if bit is HIDDEN else "1" if bit else "0" for bit in bits)


def bits_of(value):
    return tuple(bool(value >> bit & 1) for bit in range(7, -1, -1))


def descendant_of(pid, ancestor):
    while pid > 1:
        if pid == ancestor:
            return True
        try:
            with open(f"/proc/{pid}/stat") as stat:
                pid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            return False
    return False


class Walkthrough:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.out = os.path.abspath(args.out)
        self.docs = os.path.abspath(args.docs) if args.docs else None
        self.kelvora = os.path.abspath(args.kelvora or os.path.join(self.build, "app", "kelvora"))
        self.launcher = os.path.abspath(args.launcher or os.path.join(
            self.build, "virtual-device", "kelvora-virtual-device"))
        self.status_texts_tool = os.path.abspath(args.status_texts or os.path.join(
            self.build, "tests", "support", "kelvora-status-texts"))
        self.wrap = shlex.split(args.wrap)
        self.wait_seconds = WAIT_SECONDS * args.slowdown
        self.verbose = args.verbose
        self.failures = []
        self.shots = []
        self.program = None

    def say(self, text):
        print(text, flush=True)

    def check(self, condition, text):
        self.say(f"  {'ok  ' if condition else 'FAIL'} {text}")
        if not condition:
            self.failures.append(f"{self.name}: {text}")

    def load_status_texts(self):
        try:
            printed = subprocess.run([self.status_texts_tool], capture_output=True, text=True,
                                     check=True, timeout=self.wait_seconds).stdout
            texts = json.loads(printed)
            self.short, self.full = texts["short"], texts["full"]
        except (OSError, subprocess.SubprocessError, ValueError, KeyError) as failure:
            raise CheckFailed(f"no status texts from {self.status_texts_tool}: {failure}")

    def status(self, key):
        """The status panel's text and description for a status key, as the component gives them."""
        if key not in self.short or key not in self.full:
            raise CheckFailed(f"kelvora-status-texts gives no text for {key}")
        return {"status": self.short[key], "status in full": self.full[key]}

    # --- the program --------------------------------------------------------------------------
    def launch(self, name, faults=(), bus="launcher"):
        """Starts kelvora on a virtual bus: the launcher's devices, or with bus="empty" none."""
        self.name = name
        self.described = 0
        self.report = os.path.join(self.workdir, f"{name}-report.json")
        self.log = os.path.join(self.workdir, f"{name}-requests.jsonl")
        if bus == "empty":
            self.log = self.report = None
            command = ["umockdev-run", "--", *self.wrap, self.kelvora]
        else:
            command = [self.launcher, "--report", self.report, "--log", self.log, *faults, "--",
                       *self.wrap, self.kelvora]
        shown = [os.path.basename(part) if part in (self.launcher, self.kelvora) else part for part in command]
        self.say(f"$ {' '.join(shown)}")
        # Into a file, not a pipe: a program that says much must not block on a full pipe.
        self.output = os.path.join(self.workdir, f"{name}-output.txt")
        with open(self.output, "w") as output:
            self.program = subprocess.Popen(command, env=self.screen.env(), stdout=output,
                                            stderr=subprocess.STDOUT)
        self.app = self.wait_for_application()
        self.window = self.wait_for_x_window("Form1")
        # No window manager runs to give the new window the input focus, so do as one would.
        self.xdotool("windowfocus", "--sync", str(self.window.id))
        frame = self.form().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.say(f"  window \"Form1\" at {frame.x},{frame.y}, client {frame.width} x {frame.height}")
        # What a person sees at start: the open button and an empty status bar.
        self.view = {"status": "", "status shown whole": True, "status in full": "No device operation yet", "commands": False,
                     "bit number": HIDDEN, "value": HIDDEN, "verdict": HIDDEN, "boxes": (HIDDEN,) * 8}

    def said(self):
        with open(self.output, errors="replace") as output:
            return output.read().strip()

    def ended_early(self):
        if self.program.poll() is not None:
            raise CheckFailed(f"the program ended early with {self.program.returncode}:\n{self.said()}")

    def wait_for(self, find, what):
        """What `find` gives once it gives something (not None or False), within the deadline."""
        deadline = time.monotonic() + self.wait_seconds
        while time.monotonic() < deadline:
            found = find()
            if found is not None and found is not False:
                return found
            self.ended_early()
            time.sleep(POLL_SECONDS)
        raise CheckFailed(f"{what} within {self.wait_seconds} s")

    def wait_for_application(self):
        """kelvora's application in the accessibility tree, once its window is there."""
        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                try:
                    app = desktop.getChildAtIndex(index)
                    if app is not None and descendant_of(app.get_process_id(), self.program.pid) \
                            and any(window.name == "Form1" for window in app):
                        return app
                except Exception:  # an application that went away while we looked
                    pass
            return None
        return self.wait_for(find, "kelvora's window did not appear in the accessibility tree")

    def wait_for_x_window(self, title):
        """The X window, for keys sent to it and for the close a window manager would send."""
        def find():
            for window in self.x.screen().root.query_tree().children:
                try:
                    if window.get_wm_name() == title and window.get_attributes().map_state == X.IsViewable:
                        return window
                except Exception:  # a window that went away while we looked
                    pass
            return None
        return self.wait_for(find, f"no window \"{title}\"")

    # --- the accessibility tree ---------------------------------------------------------------
    def form(self):
        for window in self.app:
            if window is not None and window.name == "Form1":
                return window
        raise CheckFailed("the window \"Form1\" left the accessibility tree")

    def controls(self):
        """Every control of the window by its accessible name."""
        found = {}
        pending = [self.form()]
        while pending:
            accessible = pending.pop()
            found.setdefault(accessible.name, accessible)
            pending.extend(child for child in accessible if child is not None)
        return found

    def control(self, name):
        found = self.controls()
        if name not in found:
            raise CheckFailed(f"no control named \"{name}\" in the accessibility tree")
        return found[name]

    @staticmethod
    def showing(accessible):
        return accessible.getState().contains(pyatspi.STATE_SHOWING)

    @staticmethod
    def text_of(accessible):
        text = accessible.queryText()
        return text.getText(0, text.characterCount)

    def read_view(self):
        """What a person reads of the window now."""
        found = self.controls()
        missing = [name for name in (STATUS, VALUE, VERDICT, BIT_NUMBER, COMMANDS, *BOXES) if name not in found]
        if missing:
            raise CheckFailed(f"the accessibility tree lacks {', '.join(missing)}")

        def shown_text(name):
            return self.text_of(found[name]) if self.showing(found[name]) else HIDDEN

        def whole(panel):
            """Whether the text's last character stands inside the panel, so none is cut off."""
            text = panel.queryText()
            if text.characterCount == 0:
                return True
            x, _, width, _ = text.getCharacterExtents(text.characterCount - 1, pyatspi.DESKTOP_COORDS)
            box = panel.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return box.x <= x and x + width <= box.x + box.width

        boxes = tuple(found[name].getState().contains(pyatspi.STATE_CHECKED) if self.showing(found[name])
                      else HIDDEN for name in BOXES)
        return {"status": self.text_of(found[STATUS]), "status shown whole": whole(found[STATUS]),
                "status in full": found[STATUS].description,
                "commands": self.showing(found[COMMANDS]), "bit number": shown_text(BIT_NUMBER),
                "value": shown_text(VALUE), "verdict": shown_text(VERDICT), "boxes": boxes}

    @staticmethod
    def matches(expected, seen):
        return all(expected[field](seen[field]) if callable(expected[field]) else expected[field] == seen[field]
                   for field in expected)

    def expect(self, step, requests=None, **changes):
        """After `step`: the device has seen `requests` requests in all (when given), and the window
        shows the last view with `changes` (fields with spaces are passed as a dict), every field
        exactly. The window may lag behind the device under load, so it is read until it shows
        the view or the deadline passes; then every field that differs fails."""
        self.view.update(changes)
        if requests is not None:
            self.wait_for_requests(requests, step)
        deadline = time.monotonic() + self.wait_seconds
        while True:
            try:
                seen = self.read_view()
            except Exception as failure:  # a call that timed out while the window was busy
                if time.monotonic() > deadline:
                    raise CheckFailed(f"{step}: the window could not be read: {failure}")
                seen = None
            if seen is not None and (self.matches(self.view, seen) or time.monotonic() > deadline):
                break
            self.ended_early()
            time.sleep(POLL_SECONDS)
        if requests is not None:
            count = len(self.requests())
            self.check(count == requests, f"{step}: the device saw {count} requests in all, {requests} expected")
        wrong = [field for field in self.view if not self.matches({field: self.view[field]}, {field: seen[field]})]
        for field in wrong:
            expected = self.view[field]
            expected = "a pass" if callable(expected) else self.shown(field, expected)
            self.check(False, f"{step}: {field} reads {self.shown(field, seen[field])}, not {expected}")
        if not wrong:
            self.check(True, f"{step}: {self.summary(seen)}")
        # Later steps expect what was read where the view allowed several (the seconds of a pass).
        self.view.update(seen)
        return seen

    @staticmethod
    def shown(field, value):
        if field == "boxes":
            return boxes_text(value)
        return "hidden" if value is HIDDEN else repr(value)

    def summary(self, view):
        return (f"status {view['status']!r}, value {self.shown('value', view['value'])}, "
                f"result {self.shown('verdict', view['verdict'])}, boxes {boxes_text(view['boxes'])}, "
                f"bit number {self.shown('bit number', view['bit number'])}, "
                f"commands {'shown' if view['commands'] else 'hidden'}")

    # --- what a screen reader hears ------------------------------------------------------------
    def listen(self):
        """Listens, as a screen reader does, for the window's announcements of new texts: the
        text of a label replaced, and its name changed."""
        from gi.repository import GLib
        self.main_context = GLib.MainContext.default()
        self.events = []

        def heard(event):
            self.events.append((event.type, event.source, event.any_data))
        self.listener = heard  # pyatspi keeps the listener only while we do
        pyatspi.Registry.registerEventListener(heard, "object:text-changed:insert",
                                               "object:property-change:accessible-name")

    def mark(self):
        """Where the announcements of the next step begin."""
        self.pump()
        return len(self.events)

    def pump(self):
        """Lets the accessibility bus deliver what has come, in a bounded number of turns."""
        for _ in range(1000):
            if not self.main_context.iteration(False):
                break

    def expect_heard(self, step, since, **texts):
        """After `step`, begun at `since`: each named control announced its new text (given by
        the control's accessible name, underscores for spaces) and a change of its name, once
        the window is idle again (expect() has read it)."""
        wanted = {name.replace("_", " "): text for name, text in texts.items()}
        sources = {name: self.control(name) for name in wanted}

        def announced(name, text):
            source = sources[name]
            events = self.events[since:]
            inserted = any(kind.startswith("object:text-changed:insert") and origin == source
                           and data == text for kind, origin, data in events)
            renamed = any(kind.startswith("object:property-change:accessible-name")
                          and origin == source for kind, origin, _ in events)
            return inserted and renamed

        def all_announced():
            self.pump()
            return all(announced(name, text) for name, text in wanted.items())
        try:
            self.wait_for(all_announced, "announced")
        except CheckFailed:
            pass
        for name, text in wanted.items():
            self.check(announced(name, text),
                       f"{step}: a screen reader hears \"{name}\" announce {text!r}")

    # --- input --------------------------------------------------------------------------------
    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.screen.env(), check=True)

    def click(self, name):
        """A click of the mouse in the middle of the control, where the tree says it is."""
        accessible = self.control(name)
        if not self.showing(accessible):
            raise CheckFailed(f"\"{name}\" is not shown, so it cannot be clicked")
        place = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x, y = place.x + place.width // 2, place.y + place.height // 2
        if self.verbose:
            self.say(f"  click \"{name}\" at {x},{y}")
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    def keys(self, *keys):
        self.xdotool("key", "--window", str(self.window.id), *keys)

    def type_bit_number(self, text):
        self.click(BIT_NUMBER)
        self.keys("ctrl+a", "BackSpace")
        self.xdotool("type", "--window", str(self.window.id), "--delay", "20", text)

    def press_with_key(self, name, key):
        """Gives the button the focus as assistive technology does, then presses `key`."""
        accessible = self.control(name)
        if not accessible.queryComponent().grabFocus():
            raise CheckFailed(f"\"{name}\" did not take the focus")
        self.wait_for(lambda: accessible.getState().contains(pyatspi.STATE_FOCUSED),
                      f"\"{name}\" did not get the focus")
        self.keys(key)

    # --- the device ---------------------------------------------------------------------------
    def requests(self):
        if self.log is None:
            return []
        try:
            with open(self.log) as lines:
                return [json.loads(line) for line in lines if line.strip()]
        except FileNotFoundError:
            return []

    def describe(self, requests):
        """What the device saw, one line per request; runs of echo requests in one line."""
        names = {ECHO: "echo", GET_STATUS: "get status", SET_BIT: "set bit", RESET_BIT: "reset bit"}
        at = 0
        while at < len(requests):
            r = requests[at]
            if r["type"] == VENDOR_IN and r["request"] == ECHO:
                run = at
                while run < len(requests) and requests[run]["type"] == VENDOR_IN and requests[run]["request"] == ECHO:
                    run += 1
                results = sorted({q["result"] for q in requests[at:run]})
                self.say(f"    device: {run - at} echo requests, results {', '.join(results)}")
                at = run
                continue
            if r["type"] == VENDOR_IN:
                what = (f"vendor request {r['request']} ({names.get(r['request'], '?')}), value {r['value']}, "
                        f"index {r['index']}, {r['length']} bytes")
            elif r["type"] == 0x80 and r["request"] == 6:
                what = f"GET_DESCRIPTOR {r['value'] >> 8}, {r['length']} bytes"
            else:
                what = f"request type {r['type']} code {r['request']}"
            self.say(f"    device: {what}: {r['result']}")
            at += 1

    def wait_for_requests(self, count, what):
        def find():
            seen = self.requests()
            return seen if len(seen) >= count else None
        try:
            seen = self.wait_for(find, f"{what}: the device saw fewer than {count} requests")
        finally:
            seen_now = self.requests()
            self.describe(seen_now[self.described:])
            self.described = len(seen_now)
        return seen

    def check_request(self, at, what, **fields):
        seen = self.requests()
        request = seen[at] if at < len(seen) else {}
        expected = {"type": VENDOR_IN, "result": "ok", **fields}
        self.check(all(request.get(key) == value for key, value in expected.items()),
                   f"{what} (request {at + 1}: {request or 'none'})")

    # --- screenshots and the end --------------------------------------------------------------
    def screenshot(self, label, docs_name=None):
        # A round trip, so that the window has drawn what the last read showed; what it shows
        # goes into the picture, so that a check finds a picture whose texts are no longer true.
        seen = self.read_view()
        time.sleep(0.2)
        frame = self.form().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        path = os.path.join(self.out, f"{self.name}-{label}.png")
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{frame.width}x{frame.height}+{frame.x}+{frame.y}", "+repage", path],
                       env=self.screen.env(), check=True, stderr=subprocess.DEVNULL)
        add_png_texts(path, {SHOWN_STATUS: seen["status"], SHOWN_STATUS_IN_FULL: seen["status in full"]})
        self.shots.append(path)
        if docs_name and self.docs:
            shutil.copyfile(path, os.path.join(self.docs, docs_name))
            self.shots.append(os.path.join(self.docs, docs_name))

    def close(self):
        """Asks the window to close, as the window manager's close button does; returns the
        launcher's report."""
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
            self.program.wait()
            raise CheckFailed("the program did not end after its window was closed")
        if self.verbose and self.said():
            self.say(f"  the program said:\n{self.said()}")
        self.check(code == 0, f"closing the window ends the program with exit code 0 (got {code})")
        if self.report is None:
            return None
        with open(self.report) as report:
            report = json.load(report)
        logged = len(self.requests())
        reported = sum(len(device["requests"]) for device in report["devices"])
        self.check(reported == logged, f"the report holds every request of the live log ({reported} and {logged})")
        return report

    def open_fails(self, status, docs_name, key="Return"):
        """Open Kelvora, pressed with `key`, on a bus where the open must fail: the status says
        why, the commands stay hidden."""
        self.expect("at start")
        self.screenshot("1-start")
        self.press_with_key("Open Kelvora", key)
        self.expect(f"Open Kelvora, pressed with {key}", **self.status(status))
        self.screenshot("2-open-failed", docs_name)

    # --- scenarios ----------------------------------------------------------------------------
    def commands(self):
        self.say("\n== open, status, set and reset bits, the bit number's edits, echo test passing ==")
        self.launch("commands")
        self.expect("at start")
        self.screenshot("1-start")

        since = self.mark()
        self.click("Open Kelvora")
        self.expect("Open Kelvora", requests=1, commands=True, **{"bit number": "0"}, **self.status(SUCCESS))
        self.expect_heard("Open Kelvora", since, Status=self.short[SUCCESS])
        seen = self.requests()
        self.check(seen[0]["type"] == 0x80 and seen[0]["request"] == 6, "the open reads the device descriptor")
        self.screenshot("2-opened")

        since = self.mark()
        self.click("Get Status")
        self.expect("Get Status", requests=2, value="0", boxes=bits_of(0))
        # The same status text again: a new result all the same, which a screen reader reads.
        self.expect_heard("Get Status", since, Status=self.short[SUCCESS], Output_value="0")
        self.check_request(1, "Get Status sends vendor request 1 with 2 bytes", request=GET_STATUS,
                           value=0, index=0, length=2)

        requests = 2
        for bit in ("5", "2"):
            self.type_bit_number(bit)
            self.expect(f"typing {bit} as the bit number", **{"bit number": bit})
            self.click("Setbit")
            requests += 1
            self.expect(f"Setbit {bit}", requests=requests)
            self.check_request(requests - 1, f"Setbit sends request 2 with bit {bit} as index and no data",
                               request=SET_BIT, value=0, index=int(bit), length=0)
        self.click("Get Status")
        requests += 1
        self.expect("Get Status after setting bits 5 and 2", requests=requests, value="36", boxes=bits_of(36))
        self.screenshot("3-bits-5-and-2")

        self.type_bit_number("5")
        self.click("Resetbit")
        requests += 1
        self.expect("Resetbit 5", requests=requests, **{"bit number": "5"})
        self.check_request(requests - 1, "Resetbit sends request 3 with bit 5", request=RESET_BIT, index=5)

        self.type_bit_number("x")
        self.click("Setbit")
        requests += 1
        self.expect("Setbit with the bit number \"x\"", requests=requests, **{"bit number": "x"})
        self.check_request(requests - 1, "a bit number that is no number sends bit 0", request=SET_BIT, index=0)

        self.type_bit_number("9")
        self.click("Setbit")
        requests += 1
        self.expect("Setbit with the bit number 9", requests=requests, **{"bit number": "7"})
        self.check_request(requests - 1, "a bit number above 7 is corrected to 7 when the field is left",
                           request=SET_BIT, index=7)

        self.click("Bit number down")
        self.expect("the bit number's down arrow", **{"bit number": "6"})

        since = self.mark()
        self.press_with_key("Get Status", "Return")
        requests += 1
        self.expect("Get Status pressed with Return", requests=requests, value="133", boxes=bits_of(133))
        self.expect_heard("Get Status pressed with Return", since, Output_value="133")
        self.check_request(requests - 1, "Return on Get Status sends request 1", request=GET_STATUS)

        since = self.mark()
        started = time.monotonic()
        self.click("Test 1000 cykles")
        requests += 1000
        seen = self.expect("Test 1000 cykles", requests=requests, verdict=lambda text: text is not HIDDEN and
                           PASSED.fullmatch(text) is not None)
        self.expect_heard("Test 1000 cykles starting", since, Echo_test_result="Worked")
        self.expect_heard("Test 1000 cykles", since, Echo_test_result=seen["verdict"])
        elapsed = time.monotonic() - started
        match = PASSED.fullmatch(seen["verdict"] or "")
        self.check(match is not None and int(match.group(1)) <= elapsed,
                   f"the pass shows whole seconds, at most the {elapsed:.1f} s that the run took at most")
        echoes = self.requests()[requests - 1000:]
        self.check(all(r["request"] == ECHO and r["result"] == "ok" for r in echoes),
                   "the echo test sends 1000 echo requests, each answered")
        self.check(all(0 <= r["value"] <= 254 for r in echoes), "every test value lies in 0 to 254")
        self.screenshot("4-echo-passed", "kelvora-window.png")

        report = self.close()
        device = report["devices"][0]
        self.check(device["outputs"] == 133, f"the device's output byte ends at 133 (is {device['outputs']})")

    def wrong_echo(self):
        self.say("\n== the echo test failing: a wrong echo at request 500 ==")
        self.launch("wrong-echo", ["--wrong-echo-at", "500"])
        self.click("Open Kelvora")
        self.expect("Open Kelvora", requests=1, commands=True, **{"bit number": "0"}, **self.status(SUCCESS))
        self.click("Test 1000 cykles")
        self.expect("Test 1000 cykles", requests=1001, verdict="Not Passed")
        echoes = [r for r in self.requests() if r["request"] == ECHO]
        self.check(len(echoes) == 1000, f"all 1000 cycles run after the wrong echo ({len(echoes)})")
        self.screenshot("echo-failed")
        self.close()

    def unplug(self):
        self.say("\n== the device unplugged in the middle of the echo test ==")
        self.launch("unplug", ["--unplug-after", "300"])
        self.click("Open Kelvora")
        self.expect("Open Kelvora", requests=1, commands=True, **{"bit number": "0"}, **self.status(SUCCESS))
        self.click("Test 1000 cykles")
        self.wait_for_requests(1 + 300, "Test 1000 cykles")
        self.expect("Test 1000 cykles", verdict="Not Passed", **self.status(DEVICE_GONE))
        self.screenshot("unplugged")
        # The window still answers: the open runs again and finds the bus empty.
        self.click("Open Kelvora")
        self.expect("Open Kelvora after the unplug", **self.status(NO_DEVICES))
        # The commands go through the link of that open, which holds no device.
        self.click("Get Status")
        self.expect("Get Status after the open that failed", **self.status(NO_DEVICE_ATTACHED))
        self.close()

    def no_device(self):
        self.say("\n== no USB device at all ==")
        self.launch("no-device", bus="empty")
        self.open_fails(NO_DEVICES, "kelvora-no-device.png")
        self.close()

    def no_match(self):
        self.say("\n== USB devices, but none is a Kelvora ==")
        self.launch("no-match", ["--device", "1234:5678", "--device", "16c0:05dd"])
        self.open_fails(NOT_FOUND_NO_MATCH, "kelvora-no-match.png", key="KP_Enter")
        report = self.close()
        self.check([(d["vendor"], d["product"]) for d in report["devices"]] == [(0x1234, 0x5678), (0x16C0, 0x05DD)],
                   "the bus held the two other devices")

    def access_denied(self):
        self.say("\n== a Kelvora that this user may not open ==")
        self.launch("access-denied", ["--deny-access"])
        self.open_fails(NOT_FOUND_ACCESS_DENIED, "kelvora-access-denied.png")
        report = self.close()
        self.check(report["devices"][0]["requests"] == [], "nothing reached the device")

    def unreadable(self):
        for faults, what, docs_name in (
                (["--unplug-at-descriptor-read"], "unplugged while its descriptor is read",
                 "kelvora-unreadable.png"),
                (["--descriptor-length", "8"], "with a cut device descriptor", None)):
            self.say(f"\n== a Kelvora that cannot be read: {what} ==")
            self.launch(f"unreadable{faults[0].replace('--', '-')}", faults)
            self.open_fails(NOT_FOUND_UNREADABLE, docs_name)
            if faults == ["--unplug-at-descriptor-read"]:
                # Each press runs a complete open again: the device unplugged at the read is gone.
                self.click("Open Kelvora")
                self.expect("Open Kelvora again", **self.status(NO_DEVICES))
            self.close()

    def silent(self):
        self.say("\n== a Kelvora that stops answering in the echo test ==")
        answered = 6  # the open's descriptor read, Get Status, then four echoes
        self.launch("silent", ["--silent-after", str(answered)])
        self.click("Open Kelvora")
        self.expect("Open Kelvora", requests=1, commands=True, **{"bit number": "0"}, **self.status(SUCCESS))
        self.click("Get Status")
        self.expect("Get Status", requests=2, value="0", boxes=bits_of(0))
        started = time.monotonic()
        self.click("Test 1000 cykles")
        self.expect("Test 1000 cykles", verdict="Not Passed", **self.status(TIMEOUT))
        self.say(f"  the run ended {time.monotonic() - started:.1f} s after the click")
        echoes = [r["result"] for r in self.requests() if r["request"] == ECHO]
        self.check(echoes == ["ok"] * (answered - 2) + ["silent"],
                   f"the run ends at the first request that times out (echo requests: {', '.join(echoes)})")
        self.screenshot("timed-out", "kelvora-silent.png")
        self.close()

    SCENARIOS = ["commands", "wrong-echo", "unplug", "no-device", "no-match", "access-denied",
                 "unreadable", "silent"]

    def run(self, scenarios):
        global pyatspi
        self.workdir = tempfile.mkdtemp(prefix="kelvora-walkthrough-")
        os.makedirs(self.out, exist_ok=True)
        if self.docs:
            os.makedirs(self.docs, exist_ok=True)
        try:
            self.load_status_texts()
        except CheckFailed as failure:
            self.say(f"walkthrough: {failure}")
            return 1
        self.screen = VirtualDisplay(accessibility=True)
        try:
            self.screen.start()
        except DisplayError as failure:
            self.say(f"walkthrough: {failure}")
            return 1
        try:
            self.screen.use_in_this_process()
            import pyatspi as imported
            pyatspi = imported
            self.listen()
            self.x = display.Display(self.screen.name)
            for scenario in scenarios:
                self.name = scenario
                try:
                    getattr(self, scenario.replace("-", "_"))()
                except CheckFailed as failure:
                    self.say(f"  FAIL {failure}")
                    self.failures.append(f"{self.name}: {failure}")
                except Exception as failure:  # pyatspi's or X's; the other scenarios still run
                    traceback.print_exc()
                    self.failures.append(f"{self.name}: {type(failure).__name__}: {failure}")
                finally:
                    if self.program and self.program.poll() is None:
                        self.program.send_signal(signal.SIGTERM)
                        self.program.wait(self.wait_seconds)
        finally:
            self.screen.stop()
            shutil.rmtree(self.workdir, ignore_errors=True)
        self.say("\nscreenshots:")
        for shot in self.shots:
            self.say(f"  {shot}")
        if self.failures:
            self.say(f"\n{len(self.failures)} checks failed:")
            for failure in self.failures:
                self.say(f"  {failure}")
            return 1
        self.say("\nevery check held")
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build tree with the tests (e.g. build/dev)")
    parser.add_argument("--out", required=True, help="where the screenshots go")
    parser.add_argument("--kelvora", help="the program to drive (default: the build tree's app/kelvora)")
    parser.add_argument("--launcher", help="the virtual device's launcher (default: the build tree's)")
    parser.add_argument("--status-texts", help="the tool that prints the status texts (default: the build tree's)")
    parser.add_argument("--docs", help="also copy the screenshots of the window and of each failed open here "
                                       "(docs/, to bring its pictures up to date)")
    parser.add_argument("--scenario", action="append", choices=Walkthrough.SCENARIOS,
                        help="run only these (repeatable); all by default")
    parser.add_argument("--verbose", action="store_true", help="print the clicks and the program's output")
    parser.add_argument("--wrap", default="", help="a command that runs kelvora, e.g. \"valgrind --log-file=...\"")
    parser.add_argument("--slowdown", type=int, default=1, help="multiply every deadline (for --wrap)")
    args = parser.parse_args()
    missing = VirtualDisplay.missing_tools(accessibility=True) + [
        tool for tool in ("xdotool", "import", "umockdev-run") if shutil.which(tool) is None]
    if missing:
        print(f"walkthrough: {', '.join(missing)} missing; scripts/setup installs it", file=sys.stderr)
        return 2
    return Walkthrough(args).run(args.scenario or Walkthrough.SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())

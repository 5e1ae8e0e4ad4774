#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kelvoractl as a script runs it: on the virtual device through the launcher, with its output,
its exit code and what the launcher's report says reached the devices."""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

KELVORA = {"vendor": 0x16C0, "product": 0x05DC}
GET_DESCRIPTOR = 6
ECHO, GET_STATUS, SET_BIT, RESET_BIT = 0, 1, 2, 3

paths = argparse.Namespace()
status_texts = {}


def full_text(key):
    """The component's full text for KEY, as kelvora-status-texts prints it."""
    if not status_texts:
        status_texts.update(json.loads(subprocess.run(
            [paths.status_texts], capture_output=True, text=True, check=True).stdout))
    return status_texts["full"][key]


class Run:
    def __init__(self, completed, report):
        self.code = completed.returncode
        self.out = completed.stdout
        self.err = completed.stderr
        self.report = report

    def vendor_requests(self, position):
        """(request, value, index) of every vendor request the device at `position` received."""
        return [(r["request"], r["value"], r["index"])
                for r in self.report["devices"][position]["requests"] if r["type"] == 0xC0]

    def all_requests(self):
        return [r for device in self.report["devices"] for r in device["requests"]]

    def json(self):
        lines = self.out.splitlines()
        assert len(lines) == 1, self.out
        return json.loads(lines[0])

    def __repr__(self):
        return f"exit {self.code}\nstdout:\n{self.out}\nstderr:\n{self.err}"


def run(*arguments, launcher=(), script=None, stdout=subprocess.PIPE):
    """kelvoractl ARGUMENTS under the launcher (with LAUNCHER options); with `script`, a shell
    script instead, in which "$K" is kelvoractl."""
    with tempfile.TemporaryDirectory() as directory:
        report = os.path.join(directory, "report.json")
        if script is None:
            command = [paths.kelvoractl, *arguments]
        else:
            command = ["/bin/sh", "-c", script]
        completed = subprocess.run(
            [paths.launcher, *launcher, "--report", report, "--", *command],
            env=dict(os.environ, K=paths.kelvoractl), stdout=stdout, stderr=subprocess.PIPE,
            text=True, timeout=120)
        with open(report, encoding="utf-8") as file:
            return Run(completed, json.load(file))


def caught_signals(pid):
    """The signals process PID catches, as a bit mask, or 0 when it is gone."""
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8") as status:
            for line in status:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16)
    except OSError:
        pass
    return 0


def kelvoractl_under(launcher_pid):
    """The pid of kelvoractl started by the launcher LAUNCHER_PID, or None yet."""
    wanted = os.path.realpath(paths.kelvoractl)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            if parent == launcher_pid and os.path.realpath(f"/proc/{entry}/exe") == wanted:
                return int(entry)
        except (OSError, ValueError, IndexError):
            continue
    return None


def run_until_caught(arguments, signal_number):
    """kelvoractl ARGUMENTS under the launcher, sent SIGNAL_NUMBER once it catches it."""
    with tempfile.TemporaryDirectory() as directory:
        report = os.path.join(directory, "report.json")
        process = subprocess.Popen(
            [paths.launcher, "--report", report, "--", paths.kelvoractl, *arguments],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 60
            catching = 0
            while time.monotonic() < deadline and process.poll() is None:
                pid = kelvoractl_under(process.pid)
                mask = 1 << (signal_number - 1)
                if pid is not None and caught_signals(pid) & mask:
                    catching = pid
                    break
                time.sleep(0.01)
            if not catching:
                raise AssertionError("kelvoractl never caught the signal")
            os.kill(catching, signal_number)
            out, err = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        completed = subprocess.CompletedProcess(process.args, process.returncode, out, err)
        return Run(completed, None)


def silent_request_logged(log):
    """Whether the launcher's log LOG holds a request that the device left unanswered."""
    try:
        with open(log, encoding="utf-8") as file:
            text = file.read()
    except FileNotFoundError:
        return False
    return any(json.loads(line)["result"] == "silent"
               for line in text.splitlines(keepends=True) if line.endswith("\n"))


def run_without_launcher(*arguments, env):
    completed = subprocess.run([paths.kelvoractl, *arguments], env=dict(os.environ, **env),
                               capture_output=True, text=True, timeout=60)
    return Run(completed, None)


def one_error_line(test, result):
    test.assertTrue(result.err.startswith("kelvoractl: "), result)
    test.assertEqual(result.err.count("\n"), 1, result)
    test.assertTrue(result.err.endswith("\n"), result)


class Outputs(unittest.TestCase):
    def test_status_prints_the_byte_and_its_bits_high_first(self):
        result = run(script='"$K" set 0 && "$K" set 2 && "$K" status && "$K" --json status')
        self.assertEqual(result.code, 0, result)
        plain, as_json = result.out.splitlines()
        self.assertEqual(plain, "5 00000101")
        self.assertEqual(json.loads(as_json),
                         {"command": "status", "device": 1, "value": 5, "bits": "00000101"})
        self.assertEqual(result.vendor_requests(0)[-2:], [(GET_STATUS, 0, 0)] * 2)

    def test_set_and_reset_send_one_request_each(self):
        for command, bit, request, outputs in (("set", "3", SET_BIT, 8),
                                               ("reset", "7", RESET_BIT, 0x7F)):
            for json_output in (False, True):
                with self.subTest(command=command, json=json_output):
                    flag = "--json " if json_output else ""
                    result = run(script=f'"$K" write 255 >/dev/null && "$K" {flag}{command} {bit}'
                                 if command == "reset" else f'"$K" {flag}{command} {bit}')
                    self.assertEqual(result.code, 0, result)
                    self.assertEqual(result.vendor_requests(0)[-1], (request, 0, int(bit)))
                    self.assertEqual(result.report["devices"][0]["outputs"], outputs)
                    if json_output:
                        self.assertEqual(result.json(),
                                         {"command": command, "device": 1, "bit": int(bit)})
                    else:
                        self.assertEqual(result.out, "")

    def test_write_changes_only_the_bits_that_differ(self):
        result = run(script='"$K" write 0xa5 && "$K" --json write 15')
        self.assertEqual(result.code, 0, result)
        plain, as_json = result.out.splitlines()
        self.assertEqual(plain, "165 10100101")
        self.assertEqual(json.loads(as_json), {"command": "write", "device": 1, "previous": 165,
                                               "value": 15, "bits": "00001111"})
        self.assertEqual(result.vendor_requests(0), [
            (GET_STATUS, 0, 0), (SET_BIT, 0, 0), (SET_BIT, 0, 2), (SET_BIT, 0, 5), (SET_BIT, 0, 7),
            (GET_STATUS, 0, 0), (SET_BIT, 0, 1), (SET_BIT, 0, 3), (RESET_BIT, 0, 5),
            (RESET_BIT, 0, 7)])
        self.assertEqual(result.report["devices"][0]["outputs"], 15)

    def test_echo_test_passes_with_the_window_s_thousand_requests(self):
        result = run("echo-test")
        self.assertEqual(result.code, 0, result)
        verdict, round_trip = result.out.splitlines()
        self.assertRegex(verdict, r"^passed 1000 of 1000 in \d+\.\d\d s$")
        self.assertRegex(round_trip, r"^round trip: median \d+\.\d{3} ms, 99th percentile "
                                     r"\d+\.\d{3} ms, max \d+\.\d{3} ms$")
        sent = result.vendor_requests(0)
        self.assertEqual(len(sent), 1000)
        self.assertTrue(all(request == ECHO and 0 <= value <= 254 for request, value, _ in sent))

    def test_echo_test_json_with_its_own_cycle_count(self):
        result = run("--json", "echo-test", "--cycles", "25")
        self.assertEqual(result.code, 0, result)
        summary = result.json()
        spread = summary.pop("round_trip_ms")
        # The run's seconds come from a millisecond clock: 25 cycles may take less than one.
        self.assertTrue(0 <= summary.pop("seconds") < 60, result)
        self.assertEqual(summary, {"command": "echo-test", "device": 1, "passed": True,
                                   "cycles": 25, "run": 25, "good": 25, "wrong": 0, "missing": 0,
                                   "failed": 0, "first_failing_cycle": None})
        self.assertTrue(0 < spread["median"] <= spread["p99"] <= spread["max"], spread)
        self.assertEqual(len(result.vendor_requests(0)), 25)

    def test_a_wrong_echo_fails_the_run_which_still_runs_in_full(self):
        result = run("echo-test", "--cycles", "20", launcher=["--wrong-echo-at", "7"])
        self.assertEqual(result.code, 1, result)
        self.assertRegex(result.out.splitlines()[0],
                         r"^failed in \d+\.\d\d s after 20 of 20 cycles: 1 wrong, 0 missing, "
                         r"0 failed; first failing cycle 7$")
        self.assertEqual(len(result.vendor_requests(0)), 20)
        one_error_line(self, result)

    def test_list_shows_every_device_its_match_and_its_place(self):
        launcher = ["--device", "1234:5678", "--device", "16c0:05dc", "--device", "16c0:05dc"]
        plain = run("list", launcher=launcher)
        listed = run("--json", "list", launcher=launcher)
        self.assertEqual((plain.code, listed.code), (0, 0), (plain, listed))
        devices = listed.json()["devices"]
        self.assertEqual(listed.json()["matches"], 2)
        # The launcher plugs device n into port n + 1 of bus 1.
        ports = {("1234", "5678"): {"1"}, ("16c0", "05dc"): {"2", "3"}}
        self.assertEqual(sorted(d["index"] for d in devices), [0, 1, 2])
        for device in devices:
            self.assertEqual(device["bus"], 1)
            self.assertIn(device["port_path"], ports[(device["vendor"], device["product"])])
        self.assertEqual(len({d["port_path"] for d in devices}), 3)
        self.assertEqual([d["match"] for d in devices if d["vendor"] == "16c0"], [1, 2])
        self.assertEqual([d["match"] for d in devices if d["vendor"] == "1234"], [None])
        expected_lines = [
            f'{d["index"]} {d["vendor"]}:{d["product"]}'
            + (f' match {d["match"]}' if d["match"] else "")
            + f' bus 1 port {d["port_path"]}'
            + (f' name kelvora-1-{d["port_path"]}' if d["match"] else "") for d in devices]
        self.assertEqual(plain.out.splitlines(), expected_lines)
        for device in devices:
            self.assertEqual(device["path"], f'1-{device["port_path"]}')
            self.assertEqual(device.get("name"),
                             f'kelvora-{device["path"]}' if device["match"] else None)
        self.assertFalse([r for r in listed.all_requests() if r["type"] == 0xC0],
                         "a listing sends no vendor request")


class ChoosingTheDevice(unittest.TestCase):
    def test_device_2_reaches_the_second_of_two_identical_devices(self):
        launcher = ["--device", "16c0:05dc", "--device", "16c0:05dc"]
        listed = run("--json", "list", launcher=launcher).json()["devices"]
        port_of_match = {d["match"]: d["port_path"] for d in listed}
        self.assertEqual(port_of_match, {1: "1", 2: "2"}, "the list runs in bus order")
        for match in ("1", "2"):
            with self.subTest(device=match):
                result = run("--device", match, "set", "5", launcher=launcher)
                self.assertEqual(result.code, 0, result)
                chosen = int(port_of_match[int(match)]) - 1
                self.assertEqual(result.vendor_requests(chosen), [(SET_BIT, 0, 5)])
                self.assertEqual(result.vendor_requests(1 - chosen), [])
                self.assertEqual(result.report["devices"][chosen]["outputs"], 32)

    def test_path_reaches_the_kelvora_plugged_in_there(self):
        launcher = ["--device", "1234:5678", "--device", "16c0:05dc", "--device", "16c0:05dc"]
        for path, position in (("1-3", 2), ("1-2", 1)):
            with self.subTest(path=path):
                result = run("--path", path, "set", "4", launcher=launcher)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.vendor_requests(position), [(SET_BIT, 0, 4)])
                self.assertEqual(result.vendor_requests(3 - position), [])
                # Only the device there is opened.
                self.assertEqual([len(d["requests"]) for d in result.report["devices"]],
                                 [0, 2, 0] if position == 1 else [0, 0, 2])
        for path in ("1-1", "1-4"):
            with self.subTest(path=path):
                result = run("--path", path, "status", launcher=launcher)
                self.assertEqual(result.code, 4, result)
                self.assertEqual(result.err, f"kelvoractl: --path {path}: no Kelvora is plugged "
                                             "in there. Status code 0xE0000006.\n")
        for arguments in (["--path", "1.2", "status"], ["--path", "1-2", "--device", "1", "status"],
                          ["--path"]):
            with self.subTest(arguments=arguments):
                result = run(*arguments, launcher=launcher)
                self.assertEqual(result.code, 2, result)
                one_error_line(self, result)
                self.assertFalse(result.all_requests())

    def test_the_default_is_the_first_match_as_in_the_window(self):
        launcher = ["--device", "16c0:05dc", "--device", "16c0:05dc"]
        listed = run("--json", "list", launcher=launcher).json()["devices"]
        first = int(next(d["port_path"] for d in listed if d["match"] == 1)) - 1
        result = run("set", "1", launcher=launcher)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.vendor_requests(first), [(SET_BIT, 0, 1)])


class Failures(unittest.TestCase):
    def test_bad_arguments_exit_2_and_send_nothing(self):
        table = [
            ["set", "8"], ["set", "-1"], ["set", "x"], ["set", "3.0"], ["set", ""], ["set"],
            ["set", " 3"], ["set", "0x3"], ["set", "3", "4"], ["reset", "8"], ["reset"],
            ["write", "256"], ["write", "-1"], ["write", "0x100"], ["write", "1.5"],
            ["write", ""], ["write"], ["status", "1"], ["list", "x"],
            ["echo-test", "--cycles", "0"], ["echo-test", "--cycles", "1000001"],
            ["echo-test", "--cycles", "x"], ["echo-test", "--cycles"], ["set", "3", "--cycles", "5"],
            ["--device", "0", "status"], ["--device", "-1", "status"], ["--device", "x", "status"],
            ["--device"], ["--json=yes", "status"], ["--frobnicate", "status"], ["frobnicate"],
            [],
        ]
        for arguments in table:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.code, 2, result)
                one_error_line(self, result)
                self.assertEqual(result.out, "")
                self.assertEqual(result.all_requests(), [], "nothing may reach the device")

    def test_a_stalling_device_fails_with_the_component_s_text_and_code(self):
        for arguments, stalled in ((["status"], GET_STATUS), (["set", "3"], SET_BIT),
                                   (["reset", "3"], RESET_BIT), (["write", "1"], GET_STATUS),
                                   (["--json", "status"], GET_STATUS)):
            with self.subTest(arguments=arguments):
                result = run(*arguments, launcher=["--stall", str(stalled)])
                self.assertEqual(result.code, 1, result)
                one_error_line(self, result)
                command = arguments[-2] if arguments[-1] != "status" else "status"
                message = f"{command}: {full_text('0xE0002003')}"
                self.assertEqual(result.err, f"kelvoractl: {message}\n")
                if "--json" in arguments:
                    self.assertEqual(result.json(), {"command": command, "device": 1,
                                                     "error": message, "code": "0xE0002003"})
                else:
                    self.assertEqual(result.out, "")

    def test_with_json_every_failure_prints_one_object_with_the_error(self):
        no_match = full_text("0xE0000006:no-match")
        cases = (
            # A refused command line: the refusal alone, nothing sent.
            (["--json", "set", "8"], [], 2,
             {"error": "set: '8' is not a whole number from 0 to 7"}),
            (["--json", "\x1b[31mred"], [], 2, {"error": "unknown command '\\u001b[31mred'"}),
            (["--json", "status"], ["--device", "1234:5678"], 4,
             {"command": "status", "device": 1, "error": no_match, "code": "0xE0000006"}),
            (["--json", "--device", "2", "set", "1"], [], 4,
             {"command": "set", "device": 2, "code": "0xE0000006",
              "error": "--device 2: only 1 Kelvora listed. Status code 0xE0000006."}),
        )
        for arguments, launcher, code, expected in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments, launcher=launcher)
                self.assertEqual(result.code, code, result)
                self.assertEqual(result.json(), expected)
                one_error_line(self, result)
                self.assertTrue(result.err.startswith(f"kelvoractl: {expected['error']}"), result)
                self.assertFalse([r for r in result.all_requests() if r["type"] == 0xC0])
        # list and echo-test print their result on a failure too: the error joins that object.
        listed = run("--json", "list", launcher=["--device", "1234:5678"])
        self.assertEqual(listed.code, 4, listed)
        self.assertEqual((listed.json()["matches"], listed.json()["error"],
                          listed.json()["code"]), (0, no_match, "0xE0000006"))
        stalled = run("--json", "echo-test", "--cycles", "3", launcher=["--stall", "0"])
        self.assertEqual(stalled.code, 1, stalled)
        summary = stalled.json()
        self.assertEqual((summary["passed"], summary["failed"], summary["code"]),
                         (False, 3, "0xE0002003"))
        self.assertEqual(summary["error"], f"echo-test: cycle 1: {full_text('0xE0002003')}")

    def test_control_characters_of_the_command_line_are_shown_escaped(self):
        for arguments, error in (
                (["\x1b[31mred"], "unknown command '\\u001b[31mred'"),
                (["set", "1\r"], "set: '1\\u000d' is not a whole number from 0 to 7"),
                (["--path", "1-1\x07", "status"],
                 "--path: '1-1\\u0007' is not a port path (bus-port.port..., as 1-2.3)")):
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.code, 2, result)
                self.assertEqual(result.err, f"kelvoractl: {error} (see kelvoractl --help)\n")
                self.assertFalse(re.search(r"[\x00-\x1f\x7f]", result.err[:-1]), result)

    def test_a_stalled_echo_fails_every_cycle(self):
        result = run("--json", "echo-test", "--cycles", "10", launcher=["--stall", "0"])
        self.assertEqual(result.code, 1, result)
        summary = result.json()
        self.assertEqual((summary["passed"], summary["failed"], summary["first_failing_cycle"]),
                         (False, 10, 1))
        self.assertEqual(result.err,
                         f"kelvoractl: echo-test: cycle 1: {full_text('0xE0002003')}\n")

    def test_unplugged_in_the_middle_of_an_echo_test(self):
        result = run("--json", "echo-test", "--cycles", "300", launcher=["--unplug-after", "100"])
        self.assertEqual(result.code, 1, result)
        summary = result.json()
        self.assertEqual(summary["good"], 100)
        self.assertEqual(summary["first_failing_cycle"], 101)
        self.assertGreaterEqual(summary["failed"], 1)
        self.assertEqual(summary["good"] + summary["failed"], summary["run"])
        self.assertEqual(result.err,
                         f"kelvoractl: echo-test: cycle 101: {full_text('0xE0002002')}\n")
        answered = [r for r in result.report["devices"][0]["requests"]
                    if r["type"] == 0xC0 and r["result"] == "ok"]
        self.assertEqual(len(answered), 100, "a gone device answers nothing")

    def test_a_signal_stops_a_long_echo_test_with_the_summary_so_far(self):
        for signal_number, name, code, as_json in ((signal.SIGINT, "SIGINT", 130, False),
                                                   (signal.SIGTERM, "SIGTERM", 143, True)):
            with self.subTest(signal=name, json=as_json):
                result = run_until_caught(["--json"] * as_json + ["echo-test", "--cycles",
                                                                  "1000000"], signal_number)
                self.assertEqual(result.code, code, result)
                self.assertEqual(result.err, "", result)
                if as_json:
                    summary = result.json()
                    self.assertEqual(summary["stopped_by"], name)
                    self.assertFalse(summary["passed"])
                    self.assertEqual(summary["cycles"], 1000000)
                    self.assertLess(summary["run"], 1000000)
                    self.assertEqual(summary["good"], summary["run"])
                else:
                    first, spread = result.out.splitlines()
                    found = re.fullmatch(rf"stopped by {name} after (\d+) of 1000000 cycles in "
                                         r"[0-9.]+ s: (\d+) good, 0 wrong, 0 missing, 0 failed",
                                         first)
                    self.assertTrue(found, result)
                    self.assertEqual(found.group(1), found.group(2))
                    self.assertTrue(spread.startswith("round trip: median "), result)

    def test_a_signal_while_a_request_waits_on_a_silent_device_stops_at_once(self):
        # The descriptor read of the open and 4 echo requests are answered; the 5th waits for the
        # component's timeout, and SIGTERM comes while it does.
        with tempfile.TemporaryDirectory() as directory:
            log = os.path.join(directory, "requests.log")
            process = subprocess.Popen(
                [paths.launcher, "--silent-after", "5", "--log", log, "--",
                 paths.kelvoractl, "--json", "echo-test"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                deadline = time.monotonic() + 60
                waiting = 0
                while time.monotonic() < deadline and process.poll() is None and not waiting:
                    pid = kelvoractl_under(process.pid)
                    if (pid is not None and silent_request_logged(log)
                            and caught_signals(pid) & (1 << (signal.SIGTERM - 1))):
                        waiting = pid
                    else:
                        time.sleep(0.01)
                self.assertTrue(waiting, "kelvoractl never waited on the silent device")
                os.kill(waiting, signal.SIGTERM)
                out, err = process.communicate(timeout=60)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.communicate()
        result = Run(subprocess.CompletedProcess(process.args, process.returncode, out, err), None)
        self.assertEqual(result.code, 143, result)
        self.assertEqual(result.err, "", result)
        summary = result.json()
        self.assertEqual((summary["stopped_by"], summary["passed"], summary["run"],
                          summary["good"], summary["failed"]), ("SIGTERM", False, 4, 4, 0))
        self.assertNotIn("error", summary, "a stop is no failure of the device")

    def test_a_device_that_falls_silent_ends_the_echo_test_at_its_first_timeout(self):
        # The descriptor read of the open is the first of the ten answered requests.
        result = run("echo-test", launcher=["--silent-after", "10"])
        self.assertEqual(result.code, 1, result)
        verdict, round_trip = result.out.splitlines()
        self.assertRegex(verdict, r"^failed in \d+\.\d\d s after 10 of 1000 cycles: 0 wrong, "
                                  r"0 missing, 1 failed; first failing cycle 10$")
        self.assertTrue(round_trip.startswith("round trip: "), round_trip)
        self.assertEqual(result.err,
                         f"kelvoractl: echo-test: cycle 10: {full_text('0xE0002004')}\n")
        self.assertEqual(len(result.vendor_requests(0)), 10, "nothing is sent after the timeout")

    def test_access_denied_is_told_apart_from_no_device(self):
        status = run("status", launcher=["--deny-access"])
        self.assertEqual(status.code, 4, status)
        self.assertEqual(status.err, f"kelvoractl: {full_text('0xE0000006:access-denied')}\n")
        listed = run("list", launcher=["--deny-access", "--device", "1234:5678",
                                       "--device", "16c0:05dc"])
        self.assertEqual(listed.code, 4, listed)
        # The IDs it is listed with, although it could not be opened.
        self.assertEqual(listed.out, "0 1234:5678 bus 1 port 1\n"
                                     f"1 16c0:05dc bus 1 port 2: {full_text('0xE0002001')}\n")
        self.assertEqual(listed.err, f"kelvoractl: {full_text('0xE0000006:access-denied')}\n")

    def test_no_matching_device_exits_4(self):
        no_match = f"kelvoractl: {full_text('0xE0000006:no-match')}\n"
        fewer = "kelvoractl: --device 3: only 2 Kelvoras listed. Status code 0xE0000006.\n"
        two = ["--device", "16c0:05dc", "--device", "16c0:05dc"]
        for arguments, launcher, error in (
                (["status"], ["--device", "1234:5678"], no_match),
                (["set", "1"], ["--device", "1234:5678"], no_match),
                (["--device", "3", "status"], two, fewer)):
            with self.subTest(arguments=arguments, launcher=launcher):
                result = run(*arguments, launcher=launcher)
                self.assertEqual(result.code, 4, result)
                self.assertEqual(result.err, error)
                self.assertFalse([r for r in result.all_requests() if r["type"] == 0xC0])

    def test_output_that_cannot_be_written_is_an_output_error(self):
        for arguments in (["status"], ["--help"], ["--version"], ["--json", "list"]):
            with self.subTest(arguments=arguments):
                with open("/dev/full", "w", encoding="utf-8") as full:
                    result = run(*arguments, stdout=full)
                self.assertEqual(result.code, 5, result)
                self.assertEqual(result.err, "kelvoractl: write error: No space left on device\n")
        # A failed echo test prints its summary too: the device's failure comes first.
        with open("/dev/full", "w", encoding="utf-8") as full:
            stalled = run("echo-test", "--cycles", "3", stdout=full, launcher=["--stall", "0"])
        self.assertEqual(stalled.code, 1, stalled)
        self.assertTrue(stalled.err.endswith("kelvoractl: write error: No space left on device\n"),
                        stalled)

    def test_a_listing_without_a_match_still_lists_and_exits_4(self):
        result = run("list", launcher=["--device", "1234:5678"])
        self.assertEqual(result.code, 4, result)
        self.assertEqual(result.out, "0 1234:5678 bus 1 port 1\n")
        self.assertEqual(result.err, f"kelvoractl: {full_text('0xE0000006:no-match')}\n")

    def test_no_usb_device_at_all_exits_4(self):
        with tempfile.TemporaryDirectory() as empty_testbed:
            result = run_without_launcher("status", env={
                "UMOCKDEV_DIR": empty_testbed, "LD_PRELOAD": "libumockdev-preload.so.0"})
        self.assertEqual(result.code, 4, result)
        self.assertEqual(result.err, f"kelvoractl: {full_text('0xE000100A')}\n")

    def test_a_component_that_cannot_start_exits_3(self):
        for arguments in (["status"], ["list"], ["echo-test"]):
            with self.subTest(arguments=arguments):
                result = run_without_launcher(*arguments,
                                              env={"LD_PRELOAD": paths.libusb_cannot_start})
                self.assertEqual(result.code, 3, result)
                self.assertEqual(result.out, "")
                one_error_line(self, result)
                self.assertTrue(result.err.startswith(
                    "kelvoractl: the USB driver component could not start: USB cannot be used on "
                    "this computer: libusb did not start ("), result)
                self.assertTrue(result.err.endswith(" Status code 0xE0001000.\n"), result)
                self.assertNotIn("regsvr32", result.err)


class HelpAndVersion(unittest.TestCase):
    def test_help_and_version_touch_no_device(self):
        help_text = run("--help")
        self.assertEqual(help_text.code, 0, help_text)
        for word in ("list", "status", "set BIT", "reset BIT", "write VALUE", "echo-test",
                     "--device N", "--json", "Exit codes"):
            self.assertIn(word, help_text.out)
        self.assertEqual(run("status", "-h").out, help_text.out, "help wins over the rest")
        version = run("--version")
        self.assertEqual((version.code, version.out), (0, f"kelvoractl {paths.version}\n"))
        self.assertEqual(help_text.all_requests() + version.all_requests(), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvoractl", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--libusb-cannot-start", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--status-texts", required=True)
    paths, rest = parser.parse_known_args(namespace=paths)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

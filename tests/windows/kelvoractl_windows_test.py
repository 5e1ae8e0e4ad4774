#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kelvoractl.exe under Wine, as a script on Windows runs it: on the registered usbiocom.dll and
the stand-in libusb-1.0.dll's virtual Kelvora, with its output and exit code; Ctrl+C stops an
echo test with its summary, as SIGINT does on Linux."""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

paths = argparse.Namespace()
# Every wait here is bounded: a Wine process start takes about a second.
RUN_TIMEOUT_S = 120


def windows_path(path):
    """The Wine drive Z: name of a path of this machine."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(arguments, bus=None):
    environment = dict(os.environ)
    environment.pop("KELVORA_VIRTUAL_DEVICE", None)
    if bus is not None:
        environment["KELVORA_VIRTUAL_DEVICE"] = bus
    return subprocess.run([paths.wine_run, paths.prefix, paths.kelvoractl, *arguments],
                          capture_output=True, text=True, env=environment,
                          timeout=RUN_TIMEOUT_S, check=False)


class Commands(unittest.TestCase):
    def test_each_command_answers_with_its_output_and_exit_code(self):
        # (bus, arguments, exit code, a piece of standard output, a piece of standard error)
        cases = [
            (None, ["status"], 0, "0 00000000", ""),
            (None, ["set", "3"], 0, "", ""),
            (None, ["write", "0x81"], 0, "129", ""),
            (None, ["echo-test"], 0, "passed 1000 of 1000", ""),
            ("--no-devices", ["status"], 4, "", "No USB device at all"),
            ("--device 1d6b:0002", ["status"], 4, "", "none is a Kelvora"),
            ("--deny-access", ["status"], 4, "", "WinUSB driver"),
            ("--stall 1", ["status"], 1, "", "rejected the request"),
            ("--silent-after 5", ["echo-test", "--cycles", "50"], 1, "", "did not answer"),
            (None, ["set", "9"], 2, "", "0 to 7"),
        ]
        for bus, arguments, code, out, err in cases:
            with self.subTest(bus=bus, arguments=arguments):
                completed = run(arguments, bus)
                self.assertEqual(completed.returncode, code, completed.stdout + completed.stderr)
                self.assertIn(out, completed.stdout)
                self.assertIn(err, completed.stderr)
                self.assertNotIn("udev", completed.stdout + completed.stderr)


class CtrlC(unittest.TestCase):
    def test_ctrl_c_stops_an_echo_test_with_its_summary(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "requests.jsonl")
            environment = dict(os.environ, WINEPREFIX=paths.prefix, WINEDEBUG="-all",
                               KELVORA_VIRTUAL_DEVICE="--delay-ms 2 --log " + windows_path(log))
            # The prefix exists: the Commands tests ran through wine-run first. Wine itself, so
            # that the signal reaches the program's process, which Wine turns into Ctrl+C. Its
            # output goes to files, as wine-run's does: Wine's background services, if this
            # process starts them, would hold a pipe open after the program ended.
            out_file = open(os.path.join(folder, "out"), "w+", encoding="utf-8")
            err_file = open(os.path.join(folder, "err"), "w+", encoding="utf-8")
            program = subprocess.Popen(
                ["wine", paths.kelvoractl, "echo-test", "--cycles", "1000000"],
                stdin=subprocess.DEVNULL, stdout=out_file, stderr=err_file, env=environment)
            try:
                # Until the device has seen the run's first echo requests, at most a minute.
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and program.poll() is None:
                    if os.path.exists(log):
                        with open(log, encoding="utf-8") as requests:
                            if sum(1 for _ in requests) > 10:
                                break
                    time.sleep(0.05)
                self.assertIsNone(program.poll(), "the echo test ended by itself")
                program.send_signal(signal.SIGINT)
                program.wait(timeout=RUN_TIMEOUT_S)
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()
                out_file.seek(0)
                err_file.seek(0)
                out, err = out_file.read(), err_file.read()
                out_file.close()
                err_file.close()
        self.assertEqual(program.returncode, 130, out + err)
        self.assertIn("stopped by SIGINT after", out)
        self.assertIn("of 1000000 cycles", out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--kelvoractl", required=True)
    arguments, rest = parser.parse_known_args()
    paths.wine_run = arguments.wine_run
    paths.prefix = arguments.prefix
    paths.kelvoractl = arguments.kelvoractl
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()

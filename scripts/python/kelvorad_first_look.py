#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A first look at kelvorad: starts a mosquitto broker of its own on a free loopback port and
kelvorad on a virtual Kelvora, switches a bit on with mosquitto_pub and prints what the device's
state topic then says (mosquitto_sub -C 1). Exits 0 when the state shows the bit, 1 otherwise,
with what it saw.

Usage: kelvorad_first_look.py --kelvorad PROGRAM --launcher LAUNCHER [--bit N] [--out FOLDER]"""

import argparse
import json
import pathlib
import socket
import subprocess
import sys
import tempfile
import time

PREFIX = "kelvora"
# Each wait below is bounded: the broker's start, the device's first state, the switched bit.
START_SECONDS = 10
STATE_SECONDS = 15


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, deadline):
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def subscribe_once(port, topic, seconds, verbose=False):
    """The first message on topic (retained ones arrive at once), or None after seconds."""
    command = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", topic, "-C", "1",
               "-W", str(seconds)]
    if verbose:
        command.append("-v")
    result = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 5)
    return result.stdout.strip() if result.returncode == 0 else None


def publish(port, topic, payload):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-t", topic, "-m",
                    payload], check=True, timeout=10)


def show(step, text):
    print(f"first look: {step}: {text}", flush=True)


def look(port, bit):
    """Finds the device's name from its availability topic, switches the bit, reads the state."""
    found = subscribe_once(port, f"{PREFIX}/+/availability", STATE_SECONDS, verbose=True)
    if not found:
        show("FAIL", f"no device came online within {STATE_SECONDS} s")
        return False
    topic, _, availability = found.partition(" ")
    name = topic.split("/")[1]
    show("device", f"{topic} says {availability}")
    show("before", f"{PREFIX}/{name}/state says {subscribe_once(port, f'{PREFIX}/{name}/state', 5)}")
    command = f"{PREFIX}/{name}/bit/{bit}/set"
    show("publish", f"mosquitto_pub -t {command} -m ON")
    publish(port, command, "ON")
    deadline = time.monotonic() + STATE_SECONDS
    state = None
    while time.monotonic() < deadline:
        state = subscribe_once(port, f"{PREFIX}/{name}/state", 2)
        try:
            if state and json.loads(state)["value"] & (1 << bit):
                show("after", f"mosquitto_sub -t {PREFIX}/{name}/state -C 1 says {state}")
                return True
        except (ValueError, KeyError, TypeError) as error:
            show("FAIL", f"the state {state!r} is not what it should be: {error}")
            return False
        time.sleep(0.1)
    show("FAIL", f"bit {bit} did not show on the state within {STATE_SECONDS} s; it says {state}")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kelvorad", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--bit", type=int, default=3, choices=range(8))
    parser.add_argument("--out", help="keep the broker's and the service's logs here")
    arguments = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(arguments.out or scratch)
        folder.mkdir(parents=True, exist_ok=True)
        port = free_port()
        (folder / "mosquitto.conf").write_text(f"listener {port} 127.0.0.1\nallow_anonymous true\n")
        # The service's own configuration: every default, nothing else.
        (folder / "kelvorad.conf").write_text("[service]\nlog-level = info\n")
        with open(folder / "mosquitto.log", "w") as broker_log, \
                open(folder / "kelvorad.log", "w") as service_log:
            broker = subprocess.Popen(["mosquitto", "-c", str(folder / "mosquitto.conf")],
                                      stdout=broker_log, stderr=subprocess.STDOUT)
            service = None
            try:
                if not wait_for_port(port, broker, time.monotonic() + START_SECONDS):
                    show("FAIL", f"mosquitto did not listen on 127.0.0.1:{port}")
                    return 1
                show("broker", f"mosquitto on 127.0.0.1:{port}")
                service = subprocess.Popen(
                    [arguments.launcher, "--", arguments.kelvorad, "--config",
                     str(folder / "kelvorad.conf"), "--broker", f"127.0.0.1:{port}"],
                    stdout=service_log, stderr=subprocess.STDOUT)
                show("service", f"{arguments.kelvorad} on a virtual Kelvora")
                passed = look(port, arguments.bit)
            finally:
                for process in (service, broker):
                    if process is not None and process.poll() is None:
                        process.terminate()
                        try:
                            process.wait(timeout=10)
                        except subprocess.TimeoutExpired:
                            process.kill()
                            process.wait()
            if service is not None and service.returncode not in (0, None):
                show("FAIL", f"kelvorad under the launcher ended with {service.returncode}")
                passed = False
        if not passed:
            print((folder / "kelvorad.log").read_text(), file=sys.stderr)
        return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The parts of kelvorad's end-to-end tests: a paho client that keeps every message, kelvorad
under the launcher with a control pipe and a request log, and a test case with a broker of its
own (tests/support/python/kelvora_mqtt.py). Every wait has a deadline."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

import paho.mqtt.client as mqtt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                "python"))
from kelvora_mqtt import Broker, wait_until  # noqa: E402  pylint: disable=wrong-import-position

GET_STATUS, SET_BIT, RESET_BIT, ECHO = 1, 2, 3, 0
VENDOR_REQUEST = 0xC0
TIMEOUT_CODE = "0xE0002004"
# Deadlines, far above what the service needs, so that a slow machine does not fail a test.
WAIT = 20.0

# The programs under test, from the command line (main()).
paths = argparse.Namespace()


class Client:
    """A paho client that keeps every message it receives."""

    def __init__(self, port, topics=("#",), username=None, password=None, **tls):
        self.messages = []
        self.lock = threading.Lock()
        self.client = mqtt.Client(client_id=f"test-{os.getpid()}-{id(self)}", clean_session=True)
        if tls:
            self.client.tls_set(**tls)
        if username:
            self.client.username_pw_set(username, password)
        self.client.on_message = self._received
        self.client.connect("127.0.0.1", port, keepalive=30)
        for topic in topics:
            self.client.subscribe(topic, qos=1)
        self.client.loop_start()

    def _received(self, _client, _userdata, message):
        with self.lock:
            self.messages.append((message.topic, message.payload.decode("utf-8", "replace"),
                                  bool(message.retain)))

    def publish(self, topic, payload):
        self.client.publish(topic, payload, qos=1).wait_for_publish(timeout=WAIT)

    def on(self, topic):
        with self.lock:
            return [payload for t, payload, _ in self.messages if t == topic]

    def clear(self):
        with self.lock:
            self.messages.clear()

    def wait_for(self, topic, wanted=None, timeout=WAIT):
        """The first payload on `topic` (equal to `wanted`, or for which `wanted` is true)."""
        def found():
            for payload in self.on(topic):
                if wanted is None or (wanted(payload) if callable(wanted) else payload == wanted):
                    return payload
            return None
        return wait_until(found, timeout, f"{topic} = {wanted!r}; got {self.on(topic)}")

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class Service:
    """kelvorad under the launcher with a control pipe and a request log."""

    def __init__(self, directory, broker_port, config="", devices=1, launcher=(),
                 extra_command=None, before=None, client_id="test-service", brokers=None):
        # A directory of its own: the control pipe, the logs and the report.
        directory = tempfile.mkdtemp(prefix="service-", dir=directory)
        self.directory = directory
        self.config = os.path.join(directory, "kelvorad.conf")
        # The service's own topic is PREFIX/kelvorad/CLIENT-ID/availability.
        if "[broker]" in config:
            config = config.replace("[broker]\n", f"[broker]\nclient-id = {client_id}\n", 1)
        else:
            config = f"[broker]\nclient-id = {client_id}\n" + config
        with open(self.config, "w", encoding="utf-8") as file:
            file.write(config)
        self.control = os.path.join(directory, "control")
        self.request_log = os.path.join(directory, "requests.jsonl")
        self.report = os.path.join(directory, "report.json")
        self.stderr_path = os.path.join(directory, "kelvorad.err")
        self.pid_file = os.path.join(directory, "kelvorad.pid")
        for stale in (self.request_log, self.pid_file, self.report):
            if os.path.exists(stale):
                os.remove(stale)
        script = 'echo $$ > "$PIDFILE"; exec "$KELVORAD" --config "$CONFIG" --broker "$BROKER"'
        if extra_command:
            script = f'"$KELVORAD" --config "$CONFIG" --broker "$BROKER" & echo $! > "$PIDFILE"; ' \
                     f'{extra_command}; wait'
        if before:
            script = f"{before}; {script}"
        command = [paths.launcher, *(["--device", "16c0:05dc"] * devices), *launcher,
                   "--control", self.control, "--log", self.request_log, "--report", self.report,
                   "--", "/bin/sh", "-c", script]
        env = dict(os.environ, KELVORAD=paths.kelvorad, CONFIG=self.config, PIDFILE=self.pid_file,
                   BROKER=f"127.0.0.1:{broker_port}", K=paths.kelvoractl, CONTROL=self.control)
        # A list of brokers instead of the one port: loopback ports, tried in this order.
        if brokers:
            env["BROKER"] = " ".join(f"127.0.0.1:{port}" for port in brokers)
        self.stderr = open(self.stderr_path, "w", encoding="utf-8")
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr)
        self.pid = int(wait_until(self._pid, what="kelvorad's pid"))

    def _pid(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the launcher ended: {self.log()}")
        try:
            with open(self.pid_file, encoding="utf-8") as file:
                return file.read().strip()
        except FileNotFoundError:
            return None

    def tell(self, line):
        """A line for the launcher's control pipe: unplug N, plug N, silent N, answer N."""
        with open(self.control, "w", encoding="utf-8") as pipe:
            pipe.write(line + "\n")

    def requests(self, device=0):
        """(request, value, index) of the vendor requests device `device` received so far."""
        if not os.path.exists(self.request_log):
            return []
        with open(self.request_log, encoding="utf-8") as file:
            lines = [json.loads(line) for line in file if line.strip()]
        return [(r["request"], r["value"], r["index"]) for r in lines
                if r["device"] == device and r["type"] == VENDOR_REQUEST]

    def requests_when(self, check, device=0):
        """The requests once `check` holds for them: the launcher writes its log a little after
        the device has answered."""
        wait_until(lambda: check(self.requests(device)),
                   what=f"the requests of device {device}: {self.requests(device)[-6:]}")
        return self.requests(device)

    def stop(self):
        """SIGTERM to kelvorad; its exit code (the launcher passes it on)."""
        if self.process.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
        try:
            return self.process.wait(timeout=WAIT)
        finally:
            self.stderr.close()

    def kill(self):
        if self.process.poll() is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(timeout=WAIT)
        if not self.stderr.closed:
            self.stderr.close()

    def log(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as file:
            return file.read()

    def final_outputs(self):
        with open(self.report, encoding="utf-8") as file:
            return [device["outputs"] for device in json.load(file)["devices"]]


def state(value):
    return json.dumps({"value": value, "bits": format(value, "08b")}).replace(", ", ", ")


class Fixture(unittest.TestCase):
    """A broker, a directory, and helpers to start the service and a client."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="kelvorad-test-")
        # Cleanups, not tearDown: they run also when a later step of setUp fails.
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.broker = Broker(self.directory)
        self.addCleanup(self.broker.kill)
        self.broker.start()
        self.services = []
        self.clients = []

    def tearDown(self):
        for service in self.services:
            service.kill()
        for client in self.clients:
            client.close()

    def start(self, config="", **options):
        service = Service(self.directory, self.broker.port, config, **options)
        self.services.append(service)
        return service

    def client(self, port=None, **options):
        client = Client(port or self.broker.port, **options)
        self.clients.append(client)
        return client

    def started(self, config="", name="kelvora-1-1", **options):
        """The service with a client that has seen `name` come online."""
        client = self.client()
        service = self.start(config, **options)
        client.wait_for(f"kelvora/{name}/availability", "online")
        return service, client

    def assertState(self, client, name, value, timeout=WAIT):
        client.wait_for(f"kelvora/{name}/state", lambda p: json.loads(p)["value"] == value,
                        timeout=timeout)

    # A control line takes effect a moment after it is written, so the two helpers below give
    # their set again (three times at most) until it meets the device as the line left it.

    def set_until(self, client, name, values, fails):
        """Sets each of `values` on `name` until one fails (`fails`) or one works; its error, or
        nothing."""
        state, error = f"kelvora/{name}/state", f"kelvora/{name}/error"
        for value in values:
            errors = len(client.on(error))
            client.publish(f"kelvora/{name}/set", json.dumps({"value": value}))
            wait_until(lambda wanted=value: len(client.on(error)) > errors or any(
                json.loads(p)["value"] == wanted for p in client.on(state)),
                seconds=60, what=f"{state} or {error}")
            failed = client.on(error)[errors:]
            if bool(failed) == fails:
                return json.loads(failed[0]) if failed else None
        return self.fail(f"{name}: no set {'failed' if fails else 'worked'}: {client.on(error)}")

    def falling_silent(self, service, client, number, name):
        """Silences device `number`; the error of the first set that times out on it."""
        service.tell(f"silent {number}")
        return self.set_until(client, name, (3, 4, 5), fails=True)

    def answering_again(self, service, client, number, name, value):
        """Tells device `number` to answer again and sets `value` on it."""
        service.tell(f"answer {number}")
        self.set_until(client, name, (value,) * 3, fails=False)


def main():
    """unittest's main after the programs' options; arguments after them name test classes."""
    parser = argparse.ArgumentParser()
    for option in ("kelvorad", "launcher", "kelvoractl", "version"):
        parser.add_argument(f"--{option}", required=True)
    known, rest = parser.parse_known_args()
    vars(paths).update(vars(known))
    # The service's client ID, for its own availability topic.
    os.environ.setdefault("KELVORAD_TEST", "1")
    module = sys.modules["__main__"]
    unittest.main(module=module, argv=[sys.argv[0], *rest], verbosity=2)

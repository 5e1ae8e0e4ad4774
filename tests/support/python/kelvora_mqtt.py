# SPDX-License-Identifier: MIT
"""A real mosquitto broker on a loopback port, kelvorad on its own virtual Kelvora, and an MQTT
client that remembers what it saw: the parts of the service's tests and benchmarks.

    with Broker(directory) as broker, Service(paths, broker, directory, "bench-a") as service:
        watcher = Watcher(broker.port, ["kelvora/#"])
        watcher.wait_for("kelvora/bench-a/availability", "online")

Every wait has a deadline; a broken service fails the test instead of hanging it.
"""

import json
import os
import signal
import socket
import subprocess
import threading
import time

import paho.mqtt.client as mqtt

START_SECONDS = 20
STOP_SECONDS = 10
SET_BIT, RESET_BIT = 2, 3
VIRTUAL_PATH = "1-1"  # where the launcher's first device sits (bus 1, port 1)


class ServiceError(AssertionError):
    pass


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _stop(process, seconds=STOP_SECONDS):
    """SIGTERM to the process's own group, then SIGKILL after `seconds`; returns its exit code."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=seconds)
    return process.returncode


def wait_until(condition, seconds=START_SECONDS, what="a condition"):
    """The first true value of condition(), polled until `seconds` have passed."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise ServiceError(f"{what}: not within {seconds} s")


class Broker:
    """mosquitto on 127.0.0.1:PORT, started and restarted on the same port; without persistence,
    so that a restart loses every retained message. Anonymous access (loopback only) unless
    `extra`, more lines of configuration, sets a password file or client certificates."""

    def __init__(self, directory, port=None, keep_user=False, extra=""):
        self.port = port or free_port()
        self.config = os.path.join(directory, f"mosquitto-{self.port}.conf")
        self.log = os.path.join(directory, f"mosquitto-{self.port}.log")
        with open(self.config, "w", encoding="utf-8") as config:
            config.write(f"listener {self.port} 127.0.0.1\nmax_queued_messages 100000\n")
            if "password_file" not in extra and "require_certificate" not in extra:
                config.write("allow_anonymous true\n")
            # Started as root, mosquitto changes to its own user, which a user namespace that
            # maps only the caller does not hold: there it stays who it is.
            if keep_user:
                config.write("user root\n")
            config.write(extra + "\n")
        self.process = None

    def start(self):
        with open(self.log, "a", encoding="utf-8") as log:
            self.process = subprocess.Popen(["mosquitto", "-c", self.config], stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        wait_until(self._accepts, START_SECONDS, f"mosquitto on port {self.port}")
        return self

    def _accepts(self):
        if self.process.poll() is not None:
            raise ServiceError(f"mosquitto exited with {self.process.returncode}: "
                               f"{self.read_log()}")
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", self.port)) == 0

    def kill(self):
        """The broker dies at once, as on a crash; nothing when it is not running."""
        if self.process is None or self.process.poll() is not None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(timeout=STOP_SECONDS)

    def stop(self):
        if self.process is not None:
            _stop(self.process)

    def read_log(self):
        with open(self.log, encoding="utf-8", errors="replace") as file:
            return file.read()

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()


def bridged_edge(directory, centre_port, name):
    """A mosquitto bridged to the broker on `centre_port`: the kelvora/ tree both ways at QoS 1,
    and the bridge's state on $SYS/broker/connection/NAME/state (1 up, 0 down, on both brokers:
    the centre has it as the bridge's last will)."""
    return Broker(directory, extra=(
        f"connection {name}\n"
        f"address 127.0.0.1:{centre_port}\n"
        f"remote_clientid {name}\n"
        "topic kelvora/# both 1\n"
        "notifications true\n"
        "cleansession true\n"
        # A centre that restarts is taken again within a second.
        "restart_timeout 1\n"))


def write_config(path, names, extra=""):
    """A kelvorad configuration: [names] from `names` (NAME -> port path) and `extra` sections."""
    with open(path, "w", encoding="utf-8") as config:
        config.write("[names]\n")
        for name, port_path in names.items():
            config.write(f"{name} = {port_path}\n")
        config.write(extra)


class Service:
    """kelvorad under its own launcher, on one virtual Kelvora, against `broker`. The launcher's
    --log file holds every request the device received, as it arrives."""

    def __init__(self, paths, broker_port, directory, name, extra_config="", client_id=None,
                 launcher_options=(), prefix=None, service_options=""):
        self.name = name
        self.directory = directory
        self.config = os.path.join(directory, f"{name}.conf")
        self.request_log = os.path.join(directory, f"{name}-requests.jsonl")
        self.stderr_path = os.path.join(directory, f"{name}-kelvorad.log")
        self.client_id = client_id or f"kelvorad-{name}"
        self.prefix = prefix or "kelvora"
        self.service_options = f"prefix = {self.prefix}\n{service_options}"
        self.rewrite_config(extra_config)
        self.command = [paths.launcher, *launcher_options, "--log", self.request_log, "--",
                        paths.kelvorad, "--config", self.config,
                        "--broker", f"127.0.0.1:{broker_port}"]
        self.process = None

    def rewrite_config(self, extra_config):
        """A new configuration for the next start, with the same name, port path and client."""
        write_config(self.config, {self.name: VIRTUAL_PATH},
                     f"\n[broker]\nclient-id = {self.client_id}\n"
                     "reconnect-min-ms = 100\nreconnect-max-ms = 1000\n"
                     f"\n[service]\n{self.service_options}\n" + extra_config)

    def topic(self, leaf):
        """PREFIX/NAME/LEAF of this service's Kelvora."""
        return f"{self.prefix}/{self.name}/{leaf}"

    def start(self):
        if os.path.exists(self.request_log):
            os.remove(self.request_log)
        with open(self.stderr_path, "a", encoding="utf-8") as log:
            self.process = subprocess.Popen(self.command, stdout=log, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, start_new_session=True)

    def stop(self):
        """SIGTERM; the service's exit code."""
        return _stop(self.process) if self.process is not None else None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def log_text(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def requests(self):
        """(request, index) of every output request (set bit, reset bit) the device received."""
        if not os.path.exists(self.request_log):
            return []
        found = []
        with open(self.request_log, encoding="utf-8") as log:
            for line in log:
                if not line.endswith("\n"):
                    break  # the launcher is writing this one now
                request = json.loads(line)
                if request.get("type") == 0xC0 and request["request"] in (SET_BIT, RESET_BIT):
                    found.append((request["request"], request["index"]))
        return found

    def wait_for_requests(self, count, seconds=START_SECONDS):
        """The output requests once there are at least `count`: the launcher writes its log
        line after the device has answered, so the service may tell of a change first."""
        wait_until(lambda: len(self.requests()) >= count, seconds,
                    f"{self.name}: {count} output requests")
        return self.requests()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()


class Watcher:
    """An MQTT client subscribed to `filters` that keeps the last payload of every topic and
    every message in order, with the time it arrived."""

    def __init__(self, port, filters, client_id=None):
        self.lock = threading.Condition()
        self.last = {}
        self.messages = []
        self.connected = threading.Event()
        self.client = mqtt.Client(client_id=client_id or f"watcher-{os.getpid()}-{id(self)}")
        self.client.on_connect = self._on_connect
        self.client.on_message = self._on_message
        self.filters = filters
        self.client.connect("127.0.0.1", port, keepalive=30)
        self.client.loop_start()
        if not self.connected.wait(START_SECONDS):
            raise ServiceError(f"no connection to the broker on port {port}")

    def _on_connect(self, client, _userdata, _flags, code):
        if code == 0:
            for topic_filter in self.filters:
                client.subscribe(topic_filter, qos=1)
            self.connected.set()

    def _on_message(self, _client, _userdata, message):
        with self.lock:
            payload = message.payload.decode("utf-8", errors="replace")
            self.last[message.topic] = payload
            self.messages.append((time.monotonic(), message.topic, payload, message.retain))
            self.lock.notify_all()

    def publish(self, topic, payload, qos=1, retain=False):
        info = self.client.publish(topic, payload, qos=qos, retain=retain)
        return info

    def wait_for(self, topic, payload, seconds=START_SECONDS):
        """Until the last payload on `topic` is `payload`."""
        self.wait_until(lambda last: last.get(topic) == payload, seconds,
                        f"{topic} = {payload!r}")

    def wait_until(self, condition, seconds, what):
        """Until condition(last payloads by topic) holds."""
        deadline = time.monotonic() + seconds
        with self.lock:
            while not condition(self.last):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ServiceError(f"{what}: not within {seconds} s (last: "
                                       f"{ {t: p for t, p in self.last.items()} })")
                self.lock.wait(min(left, 0.5))

    def since(self, count):
        """The messages that arrived after the first `count`."""
        with self.lock:
            return list(self.messages[count:])

    def count(self):
        with self.lock:
            return len(self.messages)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def service_arguments(parser):
    """The options every test and benchmark of the service takes: the launcher and kelvorad."""
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--kelvorad", required=True)
    return parser


def run_tests(paths, parser):
    """unittest's main after the options of `parser`, which go into `paths`."""
    import sys  # pylint: disable=import-outside-toplevel
    import unittest  # pylint: disable=import-outside-toplevel
    arguments, rest = parser.parse_known_args()
    vars(paths).update(vars(arguments))
    unittest.main(argv=[sys.argv[0]] + rest)


def failed(test_case):
    """Whether the unittest test case running its clean-ups now has failed."""
    outcome = getattr(test_case, "_outcome", None)
    return outcome is not None and not outcome.success

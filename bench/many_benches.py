#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A lab of many benches on one broker, measured: N services, each kelvorad on its own virtual
Kelvora under its own launcher, against one mosquitto. One client drives every bench at once,
closed loop: a bench gets its next command (bit 0 toggled) as soon as its state topic has told
of the last one. Printed for each N, with the broker free and pinned to one CPU:
- the broker's sustained messages per second (in + out, from its own $SYS counters),
- its CPU time per second (from /proc), and the messages per second of broker CPU,
- the commands per second,
- the latency from publishing a command to receiving the state topic's change, p50 and p99,
  with the spread of the per-second medians.
Figures explain; no goal is asserted."""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support", "python"))
import kelvora_mqtt  # noqa: E402  pylint: disable=wrong-import-position

import paho.mqtt.client as mqtt  # noqa: E402  pylint: disable=wrong-import-position

SYS_COUNTERS = ("$SYS/broker/messages/received", "$SYS/broker/messages/sent")
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Driver:
    """Toggles bit 0 of every bench, one command in flight per bench."""

    def __init__(self, port, prefixes):
        self.prefixes = prefixes  # by name
        self.names = list(prefixes)
        self.lock = threading.Lock()
        self.sent_at = {}
        self.level = {name: False for name in self.names}
        self.latencies = []  # (arrival time, seconds)
        self.counters = {}
        self.running = False
        self.ready = threading.Event()
        self.client = mqtt.Client(client_id=f"bench-driver-{os.getpid()}")
        self.client.on_connect = self._on_connect
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", port, keepalive=60)
        self.client.loop_start()
        if not self.ready.wait(kelvora_mqtt.START_SECONDS):
            raise kelvora_mqtt.ServiceError("the driver could not connect")

    def _on_connect(self, client, _userdata, _flags, _code):
        for topic_filter in sorted({f"{prefix.split('/')[0]}/#" for prefix in self.prefixes.values()}):
            client.subscribe(topic_filter, qos=1)
        for counter in SYS_COUNTERS:
            client.subscribe(counter, qos=0)
        self.ready.set()

    def _send(self, name):
        self.level[name] = not self.level[name]
        self.sent_at[name] = time.monotonic()
        self.client.publish(f"{self.prefixes[name]}/{name}/bit/0/set",
                            "ON" if self.level[name] else "OFF", qos=1)

    def _on_message(self, _client, _userdata, message):
        now = time.monotonic()
        if message.topic.startswith("$SYS/"):
            with self.lock:
                self.counters[message.topic] = (now, int(message.payload))
            return
        if not message.topic.endswith("/bit/0"):
            return
        name = message.topic.split("/")[-3]
        wanted = b"ON" if self.level.get(name) else b"OFF"
        with self.lock:
            if not self.running or message.retain or name not in self.sent_at:
                return
            if message.payload != wanted:
                return
            self.latencies.append((now, now - self.sent_at.pop(name)))
            self._send(name)

    def counter_total(self):
        with self.lock:
            if len(self.counters) < len(SYS_COUNTERS):
                return None
            return sum(value for _, value in self.counters.values())

    def start(self):
        with self.lock:
            self.running = True
            for name in self.names:
                self._send(name)

    def stop(self):
        with self.lock:
            self.running = False
        self.client.loop_stop()
        self.client.disconnect()


def wait_for_counter_change(driver, before, seconds=5):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        total = driver.counter_total()
        if total is not None and total != before:
            return time.monotonic(), total
        time.sleep(0.01)
    raise kelvora_mqtt.ServiceError("the broker's $SYS counters did not move")


def prefix_of(name, shared_prefix):
    """One prefix for the whole lab, or one per computer, as docs/scaling.md advises."""
    return "kelvora" if shared_prefix else f"lab/host-{name.split('-')[1]}"


def run(arguments, benches, pinned, shared_prefix, no_delay):
    directory = tempfile.mkdtemp(prefix="kelvora-bench-lab-")
    broker = kelvora_mqtt.Broker(directory)
    with open(broker.config, "a", encoding="utf-8") as config:
        config.write("sys_interval 1\n")
        # Off by default in mosquitto: each small message then waits for the last one's ACK,
        # which a quiet receiver delays.
        if no_delay:
            config.write("set_tcp_nodelay true\n")
    broker.start()
    services = []
    try:
        if pinned:
            subprocess.run(["taskset", "-p", "-c", "0", str(broker.process.pid)], check=True,
                           stdout=subprocess.DEVNULL)
        names = [f"bench-{number:03d}" for number in range(1, benches + 1)]
        for name in names:
            service = kelvora_mqtt.Service(arguments, broker.port, directory, name,
                                           prefix=prefix_of(name, shared_prefix),
                                           service_options="status-interval-ms = 0\n"
                                                           "log-level = warning\n")
            service.start()
            services.append(service)
        watcher = kelvora_mqtt.Watcher(broker.port, ["kelvora/+/availability",
                                                     "lab/+/+/availability"])
        watcher.wait_until(lambda last: all(last.get(service.topic("availability")) == "online"
                                            for service in services), 120, "every bench online")
        watcher.close()
        driver = Driver(broker.port, {name: prefix_of(name, shared_prefix) for name in names})
        driver.start()
        time.sleep(arguments.warm_up)
        # The window runs from one $SYS update to another, so that the counters cover it.
        start, first = wait_for_counter_change(driver, driver.counter_total())
        cpu_start = cpu_seconds(broker.process.pid)
        time.sleep(arguments.seconds)
        end, last = wait_for_counter_change(driver, driver.counter_total())
        cpu_end = cpu_seconds(broker.process.pid)
        driver.stop()
        window = [latency for at, latency in driver.latencies if start <= at <= end]
        if len(window) < 100:
            raise kelvora_mqtt.ServiceError(f"only {len(window)} commands in the window")
        per_second = {}
        for at, latency in driver.latencies:
            if start <= at <= end:
                per_second.setdefault(int(at - start), []).append(latency)
        medians = [statistics.median(values) * 1000 for values in per_second.values()]
        quantiles = statistics.quantiles(window, n=100)
        seconds = end - start
        broker_cpu = (cpu_end - cpu_start) / seconds
        messages = (last - first) / seconds
        label = (f"{benches} benches, {'one prefix' if shared_prefix else 'a prefix each'}, "
                 f"set_tcp_nodelay {'true' if no_delay else 'false'}, "
                 f"broker {'pinned to CPU 0' if pinned else 'free'}")
        print(f"{label}: broker messages/s: {messages:.0f} (in + out)")
        print(f"{label}: broker CPU: {broker_cpu * 100:.1f} % of a core, "
              f"{messages / broker_cpu if broker_cpu else float('inf'):.0f} messages per CPU second")
        print(f"{label}: commands/s: {len(window) / seconds:.0f}")
        print(f"{label}: latency command to state: p50 {quantiles[49] * 1000:.2f} ms, "
              f"p99 {quantiles[98] * 1000:.2f} ms  (per-second medians: min {min(medians):.2f}, "
              f"median {statistics.median(medians):.2f}, max {max(medians):.2f} ms over "
              f"{len(medians)} s)")
        sys.stdout.flush()
    finally:
        for service in services:  # all at once, then each waited for
            if service.running():
                os.killpg(service.process.pid, signal.SIGTERM)
        for service in services:
            service.stop()
        broker.stop()


def main():
    parser = kelvora_mqtt.service_arguments(argparse.ArgumentParser())
    parser.add_argument("--benches", default="20,100",
                        help="comma-separated numbers of services")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--warm-up", type=float, default=2)
    arguments = parser.parse_args()
    print(f"many benches on one broker ({os.cpu_count()} CPUs, load average "
          f"{os.getloadavg()[0]:.2f}); one Python client drives every bench, closed loop")
    try:
        # (pinned, shared prefix, set_tcp_nodelay): the advised lab free and pinned, then what
        # each of its two settings is worth.
        settings = ((False, False, True), (True, False, True), (False, False, False),
                    (False, True, True))
        for benches in (int(n) for n in arguments.benches.split(",")):
            for pinned, shared_prefix, no_delay in settings:
                run(arguments, benches, pinned, shared_prefix, no_delay)
    except (kelvora_mqtt.ServiceError, OSError, subprocess.CalledProcessError) as error:
        print(f"many_benches: could not measure: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

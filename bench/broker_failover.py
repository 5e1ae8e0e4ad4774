#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long a bench is out of reach when the broker its service is on dies: two edges bridged
to a centre (kelvora/# both ways), kelvorad on edge 1 with the list [edge 1, centre], a driver on
edge 2. Edge 1 is killed (SIGKILL); from that moment the driver sends a new output value every
10 ms, and the figure is the time from the kill to the first state topic, through the centre,
that tells of a value sent after it: the first command that worked. Edge 1 is then started
again and the service goes back to it before the next run. Measured at the shortest wait before
the next broker of 100 ms and of 500 ms (the default). Figures explain; no goal is asserted."""

import argparse
import json
import os
import socket
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support", "python"))
sys.path.insert(0, HERE)
import kelvora_mqtt  # noqa: E402  pylint: disable=wrong-import-position
from figures import figure, spread  # noqa: E402  pylint: disable=wrong-import-position

import paho.mqtt.client as mqtt  # noqa: E402  pylint: disable=wrong-import-position

NAME = "bench-a"
CLIENT_ID = "kelvorad-failover"
RUNS = 5
SEND_EVERY = 0.01
# Far above a move to the next broker; a run that takes longer fails instead of hanging.
RUN_SECONDS = 30


class Driver:
    """Sends `set` with a new value every 10 ms once started, and notes when each value's state
    arrives."""

    def __init__(self, port):
        self.lock = threading.Lock()
        self.sent = {}  # value -> the time it was first sent in this run
        self.arrived = {}  # value -> the time its state arrived
        self.broker = None
        self.ready = threading.Event()
        self.client = mqtt.Client(client_id=f"failover-driver-{os.getpid()}")
        self.client.on_connect = self._on_connect
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", port, keepalive=30)
        # paho leaves Nagle on, which would hold a small command back by tens of milliseconds.
        self.client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.client.loop_start()
        if not self.ready.wait(kelvora_mqtt.START_SECONDS):
            raise kelvora_mqtt.ServiceError("the driver could not connect")

    def _on_connect(self, client, _userdata, _flags, code):
        if code == 0:
            client.subscribe(f"kelvora/{NAME}/state", qos=0)
            client.subscribe(f"kelvora/kelvorad/{CLIENT_ID}/broker", qos=0)
            self.ready.set()

    def _on_message(self, _client, _userdata, message):
        now = time.monotonic()
        with self.lock:
            if message.topic.endswith("/broker"):
                self.broker = message.payload.decode()
                return
            value = json.loads(message.payload)["value"]
            self.arrived.setdefault(value, now)

    def first_command_after(self, killed_at):
        """Seconds from `killed_at` to the first state of a value sent after it."""
        with self.lock:
            self.sent.clear()
            self.arrived.clear()
        value = 0
        deadline = killed_at + RUN_SECONDS
        while time.monotonic() < deadline:
            with self.lock:
                worked = [self.arrived[v] for v in self.sent if v in self.arrived]
                if worked:
                    return min(worked) - killed_at
            value = value % 255 + 1
            with self.lock:
                self.sent.setdefault(value, time.monotonic())
            self.client.publish(f"kelvora/{NAME}/set", json.dumps({"value": value}), qos=0)
            time.sleep(SEND_EVERY)
        raise kelvora_mqtt.ServiceError(f"no command worked within {RUN_SECONDS} s of the kill")

    def wait_for_broker(self, port):
        wanted = f"127.0.0.1:{port}"
        kelvora_mqtt.wait_until(lambda: self.broker == wanted, RUN_SECONDS,
                                f"the service on {wanted}")

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def measure(arguments, directory, shortest_wait_ms):
    centre = kelvora_mqtt.Broker(directory)
    edges = [kelvora_mqtt.bridged_edge(directory, centre.port, f"edge-{n}") for n in (1, 2)]
    service = kelvora_mqtt.Service(arguments, edges[0].port, directory,
                                   f"{NAME}-{shortest_wait_ms}", client_id=CLIENT_ID)
    # The list, and this run's shortest wait, instead of the one broker of the harness.
    service.command[-1] = f"127.0.0.1:{edges[0].port} 127.0.0.1:{centre.port}"
    kelvora_mqtt.write_config(service.config, {NAME: kelvora_mqtt.VIRTUAL_PATH},
                              f"[broker]\nclient-id = {CLIENT_ID}\n"
                              f"reconnect-min-ms = {shortest_wait_ms}\n"
                              "reconnect-max-ms = 1000\n[service]\nstatus-interval-ms = 0\n")
    seconds = []
    driver = None
    try:
        centre.start()
        for edge in edges:
            edge.start()
        service.start()
        driver = Driver(edges[1].port)
        for _ in range(RUNS):
            driver.wait_for_broker(edges[0].port)
            # The service's subscriptions are in place once its broker topic is out.
            killed_at = time.monotonic()
            edges[0].kill()
            seconds.append(driver.first_command_after(killed_at))
            driver.wait_for_broker(centre.port)
            edges[0].start()
    finally:
        if driver:
            driver.close()
        service.stop()
        for broker in (*edges, centre):
            broker.kill()
    return seconds


def main():
    parser = kelvora_mqtt.service_arguments(argparse.ArgumentParser(description=__doc__))
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="kelvora-failover-") as directory:
        for shortest_wait_ms in (100, 500):
            seconds = measure(arguments, directory, shortest_wait_ms)
            milliseconds = [s * 1000 for s in seconds]
            figure(f"broker killed to the first command through the next broker, "
                   f"reconnect-min-ms = {shortest_wait_ms}",
                   f"{statistics.median(milliseconds):.0f}", "ms",
                   spread_text=spread(milliseconds, 0))


if __name__ == "__main__":
    main()

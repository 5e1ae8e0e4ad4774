#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A lab of many benches on one broker: N services, each on its own virtual Kelvora under its
own launcher, against one mosquitto, driven all at once. Every command reaches its own device
and no other (the launchers' request logs), every state topic ends right, and nothing is lost
when the broker is killed and started again between two rounds of commands. Each service has a
prefix of its own, lab/host-NN, as the computers of a lab have (docs/scaling.md): a service
then neither receives nor answers the commands of another's Kelvoras."""

import argparse
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "python"))
import kelvora_mqtt  # noqa: E402  pylint: disable=wrong-import-position

ROUND_SECONDS = 60
WATCHED = ["lab/+/+/state", "lab/+/+/availability", "lab/+/+/error"]
RECONNECT_SECONDS = 60

paths = argparse.Namespace(benches=20)


def bench_name(number):
    return f"bench-{number:02d}"


def prefix(number):
    return f"lab/host-{number:02d}"


def pattern(number):
    """A different output value for every bench, with bits in both halves."""
    return (number * 37 + 0x11) & 0xFF | 0x11


class ManyBenches(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="kelvora-benches-")
        self.broker = kelvora_mqtt.Broker(self.directory)
        self.broker.start()
        self.addCleanup(self.broker.stop)
        self.names = [bench_name(number) for number in range(1, paths.benches + 1)]
        self.services = {}
        for number, name in enumerate(self.names, start=1):
            service = kelvora_mqtt.Service(paths, self.broker.port, self.directory, name,
                                           prefix=prefix(number))
            service.start()
            self.addCleanup(service.stop)
            self.services[name] = service
        self.watcher = kelvora_mqtt.Watcher(self.broker.port, WATCHED)
        self.addCleanup(self.watcher.close)
        self.addCleanup(self.print_logs_on_failure)

    def print_logs_on_failure(self):
        if kelvora_mqtt.failed(self):
            for name, service in self.services.items():
                print(f"--- {name}, kelvorad's log:\n{service.log_text()[-3000:]}",
                      file=sys.stderr)

    def topic(self, name, leaf):
        return self.services[name].topic(leaf)

    def values(self, last):
        return {name: json.loads(last[self.topic(name, "state")])["value"]
                for name in self.names if self.topic(name, "state") in last}

    def wait_for_values(self, wanted, what, seconds=ROUND_SECONDS):
        self.watcher.wait_until(lambda last: self.values(last) == wanted and all(
            last.get(self.topic(name, "availability")) == "online" for name in self.names),
            seconds, what)
        self.assertEqual([m for m in self.watcher.since(0) if m[1].endswith("/error")], [],
                         "no service answers with an error")

    def drive(self, bits_of):
        """ON for every bit of bits_of(number), all benches interleaved, from one client."""
        for bit in range(8):
            for number, name in enumerate(self.names, start=1):
                if bits_of(number) >> bit & 1:
                    self.watcher.publish(self.topic(name, f"bit/{bit}/set"), "ON")

    def expect_requests(self, bits_of):
        for number, name in enumerate(self.names, start=1):
            wanted = sorted((kelvora_mqtt.SET_BIT, bit) for bit in range(8)
                            if bits_of(number) >> bit & 1)
            self.assertEqual(sorted(self.services[name].wait_for_requests(len(wanted))), wanted,
                             f"{name}: the requests its device received")

    def test_every_command_reaches_its_own_bench_across_a_broker_restart(self):
        self.wait_for_values({name: 0 for name in self.names}, "every bench online at 0")

        def low(number):
            return pattern(number) & 0x0F

        self.drive(low)
        self.wait_for_values({name: low(number) for number, name in
                              enumerate(self.names, start=1)}, "the first round's values")
        self.expect_requests(low)

        self.broker.kill()
        self.broker.start()
        # A broker without persistence forgets every retained message: what a new subscriber
        # gets now is what each service published again after reconnecting.
        fresh = kelvora_mqtt.Watcher(self.broker.port, WATCHED)
        self.addCleanup(fresh.close)
        self.watcher, first = fresh, self.watcher
        first.close()
        self.wait_for_values({name: low(number) for number, name in
                              enumerate(self.names, start=1)},
                             "every service back, its state published again",
                             RECONNECT_SECONDS)
        for name, service in self.services.items():
            self.assertTrue(service.running(), name)
            self.assertEqual(service.log_text().count("info: connected to the broker"), 2, name)

        self.drive(lambda number: pattern(number) & 0xF0)
        self.wait_for_values({name: pattern(number) for number, name in
                              enumerate(self.names, start=1)}, "the second round's values")
        self.expect_requests(pattern)

        # The retained topics a newcomer reads: each bench's state and every bit.
        newcomer = kelvora_mqtt.Watcher(self.broker.port, ["lab/+/+/state", "lab/+/+/bit/+"])
        self.addCleanup(newcomer.close)
        newcomer.wait_until(lambda last: len(last) == 9 * len(self.names), ROUND_SECONDS,
                            "every retained state and bit topic")
        for number, name in enumerate(self.names, start=1):
            state = json.loads(newcomer.last[self.topic(name, "state")])
            self.assertEqual(state, {"value": pattern(number),
                                     "bits": format(pattern(number), "08b")})
            for bit in range(8):
                self.assertEqual(newcomer.last[self.topic(name, f"bit/{bit}")],
                                 "ON" if pattern(number) >> bit & 1 else "OFF")
        for name, service in self.services.items():
            self.assertEqual(service.stop(), 0, f"{name}: a clean stop")


def main():
    parser = kelvora_mqtt.service_arguments(argparse.ArgumentParser())
    parser.add_argument("--benches", type=int, default=20)
    kelvora_mqtt.run_tests(paths, parser)


if __name__ == "__main__":
    main()

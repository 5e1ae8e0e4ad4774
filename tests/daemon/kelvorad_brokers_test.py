#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kelvorad on a list of brokers and on bridged mosquittos: the move to the next broker and back,
the back-off against a second service with the same client ID, `online` only once commands are
taken, and commands, retained state and the will across two edges bridged to a centre. Each class
is a group that CTest runs on its own (tests/daemon/CMakeLists.txt); run as kelvorad_test.py is."""

import os
import signal
import socket
import subprocess
import threading
import time

import paho.mqtt.client as mqtt

from kelvorad_fixture import GET_STATUS, RESET_BIT, SET_BIT, WAIT, Fixture, main, paths, wait_until
from kelvora_mqtt import Broker, bridged_edge  # pylint: disable=wrong-import-order

SERVICE = "kelvora/kelvorad/test-service"
NAME = "kelvora-1-1"
# Quick moves: the next broker after 100 ms, the first looked for again every second.
FAST = "[broker]\nreconnect-min-ms = 100\nreconnect-max-ms = 1000\n"


def address(port):
    return f"127.0.0.1:{port}"


class Commands:
    """Bit commands that each change an output (bit i % 8, on in the first pass, off in the
    next), and the requests they must give the device, once each."""

    def __init__(self):
        self.sent = 0

    def next(self):
        bit, on = self.sent % 8, (self.sent // 8) % 2 == 0
        self.sent += 1
        return f"kelvora/{NAME}/bit/{bit}/set", "ON" if on else "OFF"

    def wanted(self):
        return [(SET_BIT if (i // 8) % 2 == 0 else RESET_BIT, 0, i % 8) for i in range(self.sent)]


def writes(service):
    return [r for r in service.requests() if r[0] != GET_STATUS]


class BrokerTest(Fixture):
    def assertRanOnce(self, service, commands):
        """Every command sent reached the device once, in order: a lost one leaves the list
        short, one that came twice makes it differ."""
        wanted = commands.wanted()
        wait_until(lambda: len(writes(service)) >= len(wanted),
                   what=f"{len(wanted)} writes on the device: {writes(service)[-4:]}")
        self.assertEqual(writes(service), wanted)

    def command(self, client, service, commands):
        client.publish(*commands.next())
        self.assertRanOnce(service, commands)


class BrokerList(BrokerTest):
    def test_a_dead_first_broker_is_passed_over_and_the_service_comes_back_to_it(self):
        first = Broker(self.directory)
        self.addCleanup(first.kill)
        second = self.broker
        service = self.start(FAST, brokers=[first.port, second.port])
        on_second = self.client(second.port)
        self.assertEqual(on_second.wait_for(f"{SERVICE}/broker"), address(second.port))
        on_second.wait_for(f"kelvora/{NAME}/availability", "online")
        commands = Commands()
        self.command(on_second, service, commands)
        self.assertIn(f"connected to the broker {address(second.port)}", service.log())
        self.assertIn(f"trying the broker {address(second.port)} in 100 ms", service.log())

        first.start()
        on_first = self.client(first.port)
        # The broker topic is retained: a newcomer on either broker learns where the service is.
        self.assertEqual(on_first.wait_for(f"{SERVICE}/broker", address(first.port)),
                         address(first.port))
        on_first.wait_for(f"{SERVICE}/availability", "online")
        self.command(on_first, service, commands)
        self.assertIn(f"the broker {address(first.port)} answers again: leaving "
                      f"{address(second.port)} for it", service.log())

        # The first lost again: on to the second at once, with the state published there.
        on_second.clear()
        first.kill()
        on_second.wait_for(f"{SERVICE}/broker", address(second.port))
        self.command(on_second, service, commands)
        self.assertEqual(service.stop(), 0)

    def test_a_broker_that_stops_answering_is_told_in_words(self):
        # libmosquitto itself calls a keep-alive timeout "Unknown error.".
        service, _ = self.started("[broker]\nkeepalive = 5\n")
        os.kill(self.broker.process.pid, signal.SIGSTOP)
        try:
            wait_until(lambda: "no reply within the keep-alive" in service.log(), seconds=60,
                       what=f"the keep-alive's words: {service.log()[-600:]}")
        finally:
            os.kill(self.broker.process.pid, signal.SIGCONT)
        self.assertIn(f"warning: broker {address(self.broker.port)}: the broker stopped answering "
                      "(no reply within the keep-alive); trying again in 500 ms", service.log())
        self.assertNotIn("Unknown error", service.log())

    def test_check_config_prints_the_brokers_in_the_order_tried(self):
        config = os.path.join(self.directory, "list.conf")
        with open(config, "w", encoding="utf-8") as file:
            file.write("[broker]\nhost = a:1 [::1] b\nport = 8883\n")
        for extra, printed in (((), "a:1 [::1]:8883 b:8883"),
                               (("--broker", "127.0.0.1:7 [::1]:8"), "127.0.0.1:7 [::1]:8")):
            with self.subTest(extra=extra):
                done = subprocess.run([paths.kelvorad, "--config", config, "--check-config",
                                       *extra], capture_output=True, text=True, timeout=WAIT,
                                      check=False)
                self.assertEqual((done.returncode, done.stdout),
                                 (0, f"brokers, in the order tried: {printed}\n"))

    def test_two_services_with_one_client_id_back_off_and_say_why(self):
        # Each connect of one closes the other's connection: the broker keeps one per client ID.
        config = "[broker]\nreconnect-min-ms = 100\nreconnect-max-ms = 30000\n"
        services = [self.start(config), self.start(config)]
        watcher = self.client()
        watcher.wait_for(f"{SERVICE}/availability", "online")
        # A window to count in: with a back-off reset at every connect, the two took turns every
        # 100 ms (about 100 connects in 10 s); growing, it gives about 12.
        time.sleep(10)
        connects = sum(s.log().count("info: connected to the broker") for s in services)
        self.assertLess(connects, 30, [s.log()[-2000:] for s in services])
        self.assertGreater(connects, 2, "the two never met")
        said = [s.log() for s in services if "may have taken it over" in s.log()]
        self.assertTrue(said, [s.log()[-2000:] for s in services])
        self.assertRegex(said[0], r"warning: the broker closed the connection \d+ times in a row "
                                  r"within 10 s of accepting it, with no error on this side: "
                                  r"another client with the client ID test-service may have "
                                  r"taken it over")


class FirstCommand:
    """A client that sends a command the moment it hears the Kelvora's `online` (its
    availability: the service's own may come before a name's claim is settled), from inside its
    message callback, and counts how many it sent."""

    def __init__(self, port, commands):
        self.commands = commands
        self.heard = 0
        self.lock = threading.Lock()
        self.client = mqtt.Client(client_id=f"first-command-{os.getpid()}", clean_session=True)
        self.client.on_message = self._received
        self.client.connect("127.0.0.1", port, keepalive=30)
        self.client.subscribe(f"kelvora/{NAME}/availability", qos=1)
        self.client.loop_start()

    def _received(self, client, _userdata, message):
        if message.payload == b"online":
            with self.lock:
                self.heard += 1
                client.publish(*self.commands.next(), qos=1)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def split_packet(buffer):
    """(the first MQTT packet, the rest) of `buffer`, or None while the packet is incomplete."""
    length, at = 0, 1
    for shift in range(0, 28, 7):
        if at >= len(buffer):
            return None
        length |= (buffer[at] & 0x7F) << shift
        at += 1
        if buffer[at - 1] & 0x80 == 0:
            end = at + length
            return (buffer[:end], buffer[end:]) if len(buffer) >= end else None
    raise AssertionError(f"a malformed remaining length: {buffer[:5].hex()}")


def hang_up(*ends):
    """Closes the connections, also under a thread that waits in recv on one of them (close
    alone would leave that one open)."""
    for end in ends:
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass  # closed already
        end.close()


class LateSubscriptions:
    """A TCP proxy before the broker that holds each SUBSCRIBE of its clients back for `delay`
    seconds while the packets after it go on: a broker on which a subscription takes effect
    after the messages that follow it, as on a cluster that spreads it to its nodes first."""

    SUBSCRIBE = 8

    def __init__(self, broker_port, delay):
        self.broker_port, self.delay = broker_port, delay
        self.sockets = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # closed
            try:
                broker = socket.create_connection(("127.0.0.1", self.broker_port), timeout=WAIT)
            except OSError:
                client.close()  # the broker is away: so is the proxy's client
                continue
            self.sockets += [client, broker]
            lock = threading.Lock()
            threading.Thread(target=self._copy, args=(broker, client), daemon=True).start()
            threading.Thread(target=self._hold_subscriptions, args=(client, broker, lock),
                             daemon=True).start()

    @staticmethod
    def _copy(source, target):
        try:
            while data := source.recv(65536):
                target.sendall(data)
        except OSError:
            pass
        hang_up(source, target)

    def _hold_subscriptions(self, client, broker, lock):
        def send(packet):
            with lock:
                try:
                    broker.sendall(packet)
                except OSError:
                    pass
        buffer = b""
        try:
            while data := client.recv(65536):
                buffer += data
                while (split := split_packet(buffer)) is not None:
                    packet, buffer = split
                    if packet[0] >> 4 == self.SUBSCRIBE:
                        threading.Timer(self.delay, send, (packet,)).start()
                    else:
                        send(packet)
        except OSError:
            pass
        hang_up(client, broker)

    def close(self):
        self.listener.close()
        hang_up(*self.sockets)


class Online(BrokerTest):
    def test_a_command_sent_the_moment_online_comes_is_taken(self):
        config = "[broker]\nreconnect-min-ms = 300\nreconnect-max-ms = 1000\n"
        for late in (False, True):
            with self.subTest(subscriptions_late=late):
                late_broker = LateSubscriptions(self.broker.port, 0.5) if late else None
                if late_broker:
                    self.addCleanup(late_broker.close)
                service = self.start(config, brokers=[late_broker.port] if late else None)
                commands = Commands()
                for round_ in range(4):
                    # A broker started again holds nothing: the `online` that comes is new.
                    self.broker.kill()
                    self.broker.start()
                    first = FirstCommand(self.broker.port, commands)
                    self.addCleanup(first.close)
                    wait_until(lambda f=first: f.heard >= 1, seconds=WAIT,
                               what=f"online in round {round_}: {service.log()[-600:]}")
                    with first.lock:
                        self.assertRanOnce(service, commands)
                    first.close()
                self.assertEqual(service.stop(), 0)


class Bridged(BrokerTest):
    """Two edges bridged to a centre (the fixture's broker): kelvora/# both ways at QoS 1."""

    def setUp(self):
        super().setUp()
        self.centre = self.broker
        self.edges = []
        for number in (1, 2):
            edge = bridged_edge(self.directory, self.centre.port, f"edge-{number}")
            self.addCleanup(edge.kill)
            edge.start()
            self.edges.append(edge)
        self.bridges = self.client(self.centre.port, topics=("$SYS/broker/connection/+/state",))
        for number in (1, 2):
            self.bridges.wait_for(f"$SYS/broker/connection/edge-{number}/state", "1")

    def test_commands_retained_state_and_the_will_cross_the_bridges(self):
        edge1, edge2 = self.edges
        watcher = self.client(edge2.port)
        service = self.start(FAST, brokers=[edge1.port, self.centre.port])
        watcher.wait_for(f"kelvora/{NAME}/state")
        commands = Commands()
        for port in (edge2.port, self.centre.port, edge1.port):
            with self.subTest(newcomer=port):
                newcomer = self.client(port)
                newcomer.wait_for(f"kelvora/{NAME}/availability", "online")
                newcomer.wait_for(f"{SERVICE}/availability", "online")
                newcomer.wait_for(f"{SERVICE}/broker", address(edge1.port))
                # What a newcomer gets at once is the broker's store: retained.
                state = f"kelvora/{NAME}/state"
                newcomer.wait_for(state)
                with newcomer.lock:
                    first_state = next(m for m in newcomer.messages if m[0] == state)
                self.assertTrue(first_state[2], first_state)
                self.command(newcomer, service, commands)
        service.kill()
        watcher.wait_for(f"{SERVICE}/availability", "offline")

    def test_the_edge_killed_the_service_moves_on_and_comes_back(self):
        edge1, edge2 = self.edges
        service = self.start(FAST, brokers=[edge1.port, self.centre.port])
        other = self.client(edge2.port)
        other.wait_for(f"{SERVICE}/broker", address(edge1.port))
        other.wait_for(f"kelvora/{NAME}/availability", "online")
        commands = Commands()
        self.command(other, service, commands)

        # The service's edge dies for good: its will dies with it, but the centre says that the
        # bridge is down.
        edge1.kill()
        self.bridges.wait_for("$SYS/broker/connection/edge-1/state", "0")
        other.wait_for(f"{SERVICE}/broker", address(self.centre.port))
        for _ in range(3):
            self.command(other, service, commands)
        self.assertIn(f"broker {address(edge1.port)}: the broker closed the connection; trying "
                      f"the broker {address(self.centre.port)} in 100 ms", service.log())

        # The edge back: the service goes back to it, and every command runs once. What the
        # bridges said is forgotten first: the edge's bridge may say "1" before start() returns.
        self.bridges.clear()
        edge1.start()
        self.bridges.wait_for("$SYS/broker/connection/edge-1/state", "1")
        other.wait_for(f"{SERVICE}/broker", address(edge1.port))
        for _ in range(3):
            self.command(other, service, commands)
        self.assertEqual(service.stop(), 0)

    def test_on_the_centre_a_command_from_either_edge_runs_once(self):
        # kelvora/# both ways: a message must not come back through the bridge it came from.
        service = self.start(FAST, brokers=[self.centre.port])
        commands = Commands()
        clients = []
        for edge in self.edges:
            client = self.client(edge.port)
            clients.append(client)
            client.wait_for(f"{SERVICE}/broker", address(self.centre.port))
            client.wait_for(f"kelvora/{NAME}/availability", "online")
            # Bits 0 to 3 from edge 1, 4 to 7 from edge 2, each switched on once.
            for _ in range(4):
                self.command(client, service, commands)
        # Each answer reached each edge once: an echo through a bridge would show twice.
        last = f"kelvora/{NAME}/bit/7"
        for client in clients:
            client.wait_for(last, "ON")
            self.assertEqual([client.on(f"kelvora/{NAME}/bit/{bit}").count("ON")
                              for bit in range(8)], [1] * 8)
        self.assertEqual(service.stop(), 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kelvorad on real parts: a mosquitto broker started here on a free loopback port, the virtual
Kelvoras under the launcher (re-plugged and silenced through its control pipe), and a real MQTT
client (python3-paho-mqtt). Each class is a group that CTest runs on its own (tests/daemon/
CMakeLists.txt); the parts are in kelvorad_fixture.py. Every wait has a deadline."""

import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

from kelvorad_fixture import (ECHO, GET_STATUS, RESET_BIT, SET_BIT, TIMEOUT_CODE, WAIT, Broker,
                              Fixture, Service, main, paths, state, wait_until)


class Topics(Fixture):
    def test_the_retained_topics_after_the_start(self):
        service, _ = self.started()
        # A client that comes later gets the retained state.
        late = self.client()
        self.assertEqual(json.loads(late.wait_for("kelvora/kelvora-1-1/state")),
                         {"value": 0, "bits": "00000000"})
        for bit in range(8):
            self.assertEqual(late.wait_for(f"kelvora/kelvora-1-1/bit/{bit}"), "OFF")
        self.assertEqual(late.wait_for("kelvora/kelvora-1-1/availability"), "online")
        self.assertEqual(late.wait_for("kelvora/kelvorad/test-service/availability"), "online")
        retained = {topic for topic, _, kept in late.messages if kept}
        self.assertIn("kelvora/kelvora-1-1/state", retained)
        self.assertIn("kelvora/kelvorad/test-service/availability", retained)
        self.assertEqual(service.stop(), 0)

    def test_bit_commands_reach_the_device_and_the_state_follows(self):
        service, client = self.started(STATUS_OFF)
        steps = [("3", "ON", 8, (SET_BIT, 0, 3)), ("0", "ON", 9, (SET_BIT, 0, 0)),
                 ("3", "OFF", 1, (RESET_BIT, 0, 3)), ("7", "TOGGLE", 129, (SET_BIT, 0, 7)),
                 ("7", "TOGGLE", 1, (RESET_BIT, 0, 7))]
        for bit, payload, value, request in steps:
            with self.subTest(bit=bit, payload=payload):
                client.clear()
                client.publish(f"kelvora/kelvora-1-1/bit/{bit}/set", payload)
                self.assertState(client, "kelvora-1-1", value)
                self.assertEqual(client.wait_for(f"kelvora/kelvora-1-1/bit/{bit}"),
                                 "ON" if value & (1 << int(bit)) else "OFF")
                service.requests_when(lambda sent, r=request: sent[-1:] == [r])
        # A toggle reads the device first: another program may have moved the bit.
        self.assertEqual(service.requests()[-2], (GET_STATUS, 0, 0))
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [1])

    def test_set_writes_the_value_or_only_the_masked_bits(self):
        service, client = self.started(STATUS_OFF)
        for payload, value in (('{"value": 165}', 165), ('{"value": 255, "mask": 3}', 167),
                               ('{ "mask" : 240 , "value" : 0 }', 7), ('{"value": 0}', 0)):
            with self.subTest(payload=payload):
                client.publish("kelvora/kelvora-1-1/set", payload)
                self.assertState(client, "kelvora-1-1", value)
        # Only the bits that differ are sent: 165 then 167 is one Set bit, of bit 1.
        def changes(sent):
            return [r for r in sent if r[0] in (SET_BIT, RESET_BIT)]
        sent = changes(service.requests_when(lambda sent: len(changes(sent)) >= 5))
        self.assertEqual(sent[:5], [(SET_BIT, 0, 0), (SET_BIT, 0, 2), (SET_BIT, 0, 5),
                                    (SET_BIT, 0, 7), (SET_BIT, 0, 1)])
        self.assertEqual(service.stop(), 0)

    def test_a_burst_of_commands_is_answered_whole_and_in_order(self):
        # Sent without waiting, so that they reach the service together and are read as a
        # burst: every one is carried out, and each state follows in the order sent.
        service, client = self.started(STATUS_OFF)
        values = [(index * 7) % 256 for index in range(1, 201)]
        sent = [client.client.publish("kelvora/kelvora-1-1/set", json.dumps({"value": value}),
                                      qos=1) for value in values]
        for message in sent:
            message.wait_for_publish(timeout=WAIT)
        self.assertState(client, "kelvora-1-1", values[-1])
        states = [json.loads(payload)["value"] for payload in client.on("kelvora/kelvora-1-1/state")]
        self.assertEqual(states[states.index(values[0]):], values)
        self.assertEqual(client.on("kelvora/kelvora-1-1/error"), [])
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [values[-1]])

    def test_a_pulse_inverts_the_bit_and_restores_it(self):
        service, client = self.started(STATUS_OFF)
        client.clear()
        client.publish("kelvora/kelvora-1-1/pulse", '{"bit": 2, "ms": 300}')
        self.assertState(client, "kelvora-1-1", 4)
        self.assertEqual(client.wait_for("kelvora/kelvora-1-1/bit/2", "ON"), "ON")
        client.wait_for("kelvora/kelvora-1-1/bit/2", "OFF")
        self.assertEqual(client.on("kelvora/kelvora-1-1/state")[-1], state(0))
        service.requests_when(lambda sent: [r for r in sent if r[0] != GET_STATUS][-2:] ==
                              [(SET_BIT, 0, 2), (RESET_BIT, 0, 2)])
        # A bit that is on goes off for the pulse.
        client.publish("kelvora/kelvora-1-1/bit/5/set", "ON")
        self.assertState(client, "kelvora-1-1", 32)
        client.clear()
        client.publish("kelvora/kelvora-1-1/pulse", '{"bit": 5, "ms": 200}')
        client.wait_for("kelvora/kelvora-1-1/bit/5", "OFF")
        client.wait_for("kelvora/kelvora-1-1/bit/5", "ON")
        # A second pulse of a bit in a pulse is refused.
        client.publish("kelvora/kelvora-1-1/pulse", '{"bit": 5, "ms": 3000}')
        client.publish("kelvora/kelvora-1-1/pulse", '{"bit": 5, "ms": 10}')
        error = json.loads(client.wait_for("kelvora/kelvora-1-1/error"))
        self.assertEqual(error["command"], "pulse")
        self.assertIn("pulse already", error["error"])
        self.assertEqual(service.stop(), 0)

    def test_the_echo_test_publishes_its_result(self):
        # Each answer waits 1 ms, so the run's seconds have a floor to check against.
        service, client = self.started(STATUS_OFF, launcher=("--delay-ms", "1"))
        began = time.monotonic()
        client.publish("kelvora/kelvora-1-1/echo-test/run", '{"cycles": 120}')
        result = json.loads(client.wait_for("kelvora/kelvora-1-1/echo-test/result"))
        took = time.monotonic() - began
        self.assertEqual((result["cycles"], result["run"], result["passed"], result["failed"],
                          result["verdict"]), (120, 120, 120, 0, "passed"))
        self.assertGreaterEqual(result["seconds"], 0.120)
        self.assertLessEqual(result["seconds"], took)
        service.requests_when(lambda sent: len([r for r in sent if r[0] == ECHO]) == 120)
        self.assertEqual(service.stop(), 0)

    def test_a_wrong_echo_fails_the_run(self):
        service, client = self.started(STATUS_OFF, launcher=("--wrong-echo-at", "7"))
        client.publish("kelvora/kelvora-1-1/echo-test/run", '{"cycles": 20}')
        result = json.loads(client.wait_for("kelvora/kelvora-1-1/echo-test/result"))
        self.assertEqual((result["run"], result["passed"], result["failed"], result["verdict"]),
                         (20, 19, 1, "failed"))
        self.assertIn("cycle 7", result["error"])
        self.assertEqual(service.stop(), 0)

    def test_a_stalled_request_is_answered_with_the_components_text_and_code(self):
        service, client = self.started(STATUS_OFF, launcher=("--stall", str(SET_BIT)))
        client.publish("kelvora/kelvora-1-1/bit/1/set", "ON")
        error = json.loads(client.wait_for("kelvora/kelvora-1-1/error"))
        self.assertEqual(set(error), {"command", "topic", "error", "code"})
        self.assertEqual(error["command"], "bit/1/set")
        self.assertEqual(error["topic"], "kelvora/kelvora-1-1/bit/1/set")
        self.assertEqual(error["code"], "0xE0002003")
        self.assertIn("0xE0002003", error["error"])
        self.assertIn("stall", error["error"].lower())
        self.assertEqual(service.stop(), 0)


STATUS_OFF = "[service]\nstatus-interval-ms = 0\n"

# Payloads that every command refuses, and what the error says.
BAD_PAYLOADS = [
    ("bit/0/set", "on", "not ON, OFF or TOGGLE"),
    ("bit/0/set", "ON ", "not ON, OFF or TOGGLE"),
    ("bit/0/set", "1", "not ON, OFF or TOGGLE"),
    ("bit/0/set", "", "empty"),
    ("bit/0/set", "ON" * 600, "longer than 1024 bytes"),
    ("bit/8/set", "ON", "no such command"),
    ("bit/x/set", "ON", "no such command"),
    ("set", "{}", "\"value\" is missing"),
    ("set", '{"value": 256}', "from 0 to 255"),
    ("set", '{"value": -1}', "from 0 to 255"),
    ("set", '{"value": 1.0}', "from 0 to 255"),
    ("set", '{"value": 1e2}', "from 0 to 255"),
    ("set", '{"value": 007}', "from 0 to 255"),
    ("set", '{"value": "7"}', "from 0 to 255"),
    ("set", '{"value": 7, "mask": 300}', "from 0 to 255"),
    ("set", '{"value": 7, "colour": 1}', "unknown field \"colour\""),
    ("set", '{"value": 7, "value": 8}', "appears twice"),
    ("set", '{"value": 7} x', "text after the JSON object"),
    ("set", '{"value": 7}{}', "text after the JSON object"),
    ("set", '[7]', "not a JSON object"),
    ("set", '{"value": 7', "',' or '}' expected"),
    ("set", '{"val\\u0075e": 7}', "plain JSON string"),
    ("set", '{"value": 99999999999999999999}', "from 0 to 255"),
    ("set", '{"value": 1}' + " " * 1100, "longer than 1024 bytes"),
    ("pulse", '{"bit": 8, "ms": 10}', "\"bit\" is not a whole number from 0 to 7"),
    ("pulse", '{"bit": 1, "ms": 0}', "from 1 to 3600000"),
    ("pulse", '{"bit": 1}', "\"ms\" is missing"),
    ("echo-test/run", '{"cycles": 0}', "from 1 to 100000"),
    ("echo-test/run", '{"cycles": 100001}', "from 1 to 100000"),
    ("echo-test/run", 'null', "not a JSON object"),
]


class BadInput(Fixture):
    def test_every_bad_payload_gets_a_clear_error_and_changes_nothing(self):
        service, client = self.started(STATUS_OFF)
        client.publish("kelvora/kelvora-1-1/set", '{"value": 90}')
        self.assertState(client, "kelvora-1-1", 90)
        # 90: bits 1, 3, 4 and 6.
        before = service.requests_when(lambda sent: sent[-1:] == [(SET_BIT, 0, 6)])
        for command, payload, reason in BAD_PAYLOADS:
            with self.subTest(command=command, payload=payload[:40]):
                client.clear()
                topic = f"kelvora/kelvora-1-1/{command}"
                client.publish(topic, payload)
                error = json.loads(client.wait_for("kelvora/kelvora-1-1/error"))
                self.assertEqual(error["topic"], topic)
                self.assertEqual(error["command"], command)
                self.assertIn(reason, error["error"])
                self.assertNotIn("code", error)
        # Nothing reached the device, and the state stayed.
        self.assertEqual(service.requests(), before)
        self.assertEqual(client.on("kelvora/kelvora-1-1/state"), [])
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [90])

    def test_a_command_for_a_device_that_is_away_is_answered(self):
        config = "[names]\nbench-b = 1-5\n"
        service, client = self.started(config)
        self.assertEqual(client.wait_for("kelvora/bench-b/availability"), "offline")
        client.publish("kelvora/bench-b/bit/1/set", "ON")
        error = json.loads(client.wait_for("kelvora/bench-b/error"))
        self.assertIn("no Kelvora named bench-b", error["error"])
        self.assertEqual(service.stop(), 0)

    def test_a_command_for_a_name_it_never_knew_is_left_to_others(self):
        # Another service on the same prefix may own the name. The marker is answered after
        # the unknown name's command, since the service takes its messages in order.
        service, client = self.started()
        client.publish("kelvora/nobody/bit/1/set", "ON")
        client.publish("kelvora/nobody/set", '{"value": 3}')
        client.publish("kelvora/kelvora-1-1/bit/9/set", "ON")
        client.wait_for("kelvora/kelvora-1-1/error")
        self.assertEqual(client.on("kelvora/nobody/error"), [])
        self.assertEqual([r for r in service.requests() if r[0] != GET_STATUS], [])
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [0])


class Devices(Fixture):
    def test_unplug_and_replug_are_seen_and_the_state_is_published_again(self):
        service, client = self.started(STATUS_OFF)
        client.publish("kelvora/kelvora-1-1/bit/4/set", "ON")
        self.assertState(client, "kelvora-1-1", 16)
        client.clear()
        service.tell("unplug 1")
        client.wait_for("kelvora/kelvora-1-1/availability", "offline")
        # A command while it is away is answered, not dropped.
        client.publish("kelvora/kelvora-1-1/bit/4/set", "OFF")
        self.assertIn("no Kelvora named kelvora-1-1",
                      json.loads(client.wait_for("kelvora/kelvora-1-1/error"))["error"])
        service.tell("plug 1")
        client.wait_for("kelvora/kelvora-1-1/availability", "online")
        # A re-plugged board starts with its outputs off, and keeps its name.
        self.assertState(client, "kelvora-1-1", 0)
        client.publish("kelvora/kelvora-1-1/bit/6/set", "ON")
        self.assertState(client, "kelvora-1-1", 64)
        self.assertIn("kelvora-1-1: detached (unplugged)", service.log())
        self.assertEqual(service.stop(), 0)

    def test_a_replug_by_the_launcher_is_seen_too(self):
        # Back in 300 ms: the scan may miss the gap, the next status read does not.
        service, client = self.started("", launcher=("--unplug-after", "3",
                                                     "--replug-after", "300"))
        for bit in (0, 1):
            client.publish(f"kelvora/kelvora-1-1/bit/{bit}/set", "ON")
        client.wait_for("kelvora/kelvora-1-1/availability", "offline")
        client.clear()
        client.wait_for("kelvora/kelvora-1-1/availability", "online")
        self.assertState(client, "kelvora-1-1", 0)
        self.assertEqual(service.stop(), 0)

    def test_two_kelvoras_with_the_same_ids_are_told_apart_by_their_path(self):
        config = "[names]\nbench-a = 1-2\n"
        client = self.client()
        service = self.start(config, devices=2)
        client.wait_for("kelvora/kelvora-1-1/availability", "online")
        client.wait_for("kelvora/bench-a/availability", "online")
        client.publish("kelvora/bench-a/bit/2/set", "ON")
        self.assertState(client, "bench-a", 4)
        client.publish("kelvora/kelvora-1-1/bit/6/set", "ON")
        self.assertState(client, "kelvora-1-1", 64)
        service.requests_when(lambda sent: sent[-1:] == [(SET_BIT, 0, 2)], device=1)
        service.requests_when(lambda sent: sent[-1:] == [(SET_BIT, 0, 6)], device=0)
        # The second board, unplugged and plugged in again, keeps its configured name.
        service.tell("unplug 2")
        client.wait_for("kelvora/bench-a/availability", "offline")
        client.clear()
        service.tell("plug 2")
        client.wait_for("kelvora/bench-a/availability", "online")
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [64, 0])

    def test_a_device_that_falls_silent_in_an_echo_test_fails_it_with_the_timeout(self):
        # Each answer a millisecond late: the run takes minutes, so that it cannot end before
        # the silence does on a fast build.
        service, client = self.started(STATUS_OFF, launcher=("--delay-ms", "1"))
        client.publish("kelvora/kelvora-1-1/echo-test/run", '{"cycles": 100000}')
        wait_until(lambda: len(service.requests()) > 20, what="the echo run to start")
        service.tell("silent 1")
        result = json.loads(client.wait_for("kelvora/kelvora-1-1/echo-test/result", timeout=60))
        self.assertEqual(result["verdict"], "failed")
        self.assertEqual(result["code"], TIMEOUT_CODE)
        self.assertLess(result["run"], 100000)
        # Answering again, it takes commands again.
        self.answering_again(service, client, 1, "kelvora-1-1", 1)
        self.assertEqual(service.stop(), 0)

    def test_a_device_that_falls_silent_fails_the_command_with_the_timeout(self):
        service, client = self.started(STATUS_OFF)
        error = self.falling_silent(service, client, 1, "kelvora-1-1")
        self.assertEqual((error["command"], error["code"]), ("set", TIMEOUT_CODE))
        self.assertEqual(service.stop(), 0)

    def test_a_silent_kelvora_does_not_hold_up_the_other(self):
        # Status reads every 200 ms; the first Kelvora's time out once it falls silent.
        client = self.client()
        service = self.start("[service]\nstatus-interval-ms = 200\n", devices=2)
        client.wait_for("kelvora/kelvora-1-2/availability", "online")
        service.tell("silent 1")
        wait_until(lambda: "kelvora-1-1: status read: " in service.log(), seconds=60,
                   what="the silent Kelvora's status read to time out")
        # Command after command over many intervals, the other one answers well inside the
        # component's 5 s timeout: the silent one is not waited for at every interval.
        for value in range(1, 11):
            client.publish("kelvora/kelvora-1-2/set", json.dumps({"value": value}))
            self.assertState(client, "kelvora-1-2", value, timeout=2.5)
            time.sleep(0.2)
        # Answering again, it takes commands, and its status reads come at the interval again.
        self.answering_again(service, client, 1, "kelvora-1-1", 5)
        reads = service.requests().count((GET_STATUS, 0, 0))
        service.requests_when(lambda sent: sent.count((GET_STATUS, 0, 0)) >= reads + 3)
        self.assertIn("kelvora-1-1: the status reads work again", service.log())
        self.assertEqual(service.stop(), 0)

    def test_kelvoractl_changing_an_output_is_followed_by_the_state_topic(self):
        config = "[service]\nstatus-interval-ms = 100\n"
        client = self.client()
        service = self.start(config, extra_command='sleep 1; "$K" set 5; sleep 1; "$K" write 0x21')
        client.wait_for("kelvora/kelvora-1-1/availability", "online")
        self.assertState(client, "kelvora-1-1", 32)
        client.wait_for("kelvora/kelvora-1-1/bit/5", "ON")
        self.assertState(client, "kelvora-1-1", 33)
        self.assertEqual(service.stop(), 0)

    def test_it_runs_with_no_kelvora_and_attaches_one_plugged_in_later(self):
        client = self.client()
        # The board is pulled out before the service starts.
        service = self.start("", before='i=0; while [ ! -p "$CONTROL" ] && [ $i -lt 400 ]; do '
                                        'sleep 0.05; i=$((i+1)); done; echo "unplug 1" > '
                                        '"$CONTROL"; sleep 0.5')
        client.wait_for("kelvora/kelvorad/test-service/availability", "online")
        self.assertEqual(client.on("kelvora/kelvora-1-1/availability"), [])
        service.tell("plug 1")
        client.wait_for("kelvora/kelvora-1-1/availability", "online")
        self.assertIn("kelvora-1-1: attached at 1-1", service.log())
        self.assertEqual(service.stop(), 0)


class OnePrefix(Fixture):
    def test_two_services_on_one_prefix_each_take_only_their_own_commands(self):
        client = self.client()
        services = {name: self.start(f"{STATUS_OFF}[names]\n{name} = 1-1\n", client_id=name)
                    for name in ("bench-a", "bench-b")}
        for name in services:
            client.wait_for(f"kelvora/{name}/availability", "online")
        for name, bit, value in (("bench-a", 2, 4), ("bench-b", 5, 32)):
            client.publish(f"kelvora/{name}/bit/{bit}/set", "ON")
            self.assertState(client, name, value)
            services[name].requests_when(lambda sent, b=bit: sent[-1:] == [(SET_BIT, 0, b)])
        # A marker per service, answered after everything it received before.
        for name in services:
            client.publish(f"kelvora/{name}/bit/9/set", "ON")
        for name in services:
            client.wait_for(f"kelvora/{name}/error")
        with client.lock:
            errors = [(t, p) for t, p, _ in client.messages if t.endswith("/error")]
        self.assertEqual(sorted(json.loads(p)["topic"] for _, p in errors),
                         ["kelvora/bench-a/bit/9/set", "kelvora/bench-b/bit/9/set"])
        for name, bit in (("bench-a", 2), ("bench-b", 5)):
            with self.subTest(name=name):
                self.assertEqual([r for r in services[name].requests() if r[0] != GET_STATUS],
                                 [(SET_BIT, 0, bit)])
                self.assertEqual(services[name].stop(), 0)
        self.assertEqual([s.final_outputs() for s in services.values()], [[4], [32]])


class Broker_(Fixture):
    def test_the_broker_killed_and_started_again(self):
        config = "[broker]\nreconnect-min-ms = 50\nreconnect-max-ms = 400\n"
        service, client = self.started(config)
        client.publish("kelvora/kelvora-1-1/bit/1/set", "ON")
        self.assertState(client, "kelvora-1-1", 2)
        self.broker.kill()
        client.close()
        self.clients.remove(client)
        time.sleep(1)
        self.broker.start()
        # The new broker holds nothing: what it gets, the service published again.
        again = self.client()
        again.wait_for("kelvora/kelvorad/test-service/availability", "online")
        self.assertEqual(json.loads(again.wait_for("kelvora/kelvora-1-1/state"))["value"], 2)
        again.wait_for("kelvora/kelvora-1-1/availability", "online")
        # It subscribed again: commands work.
        again.publish("kelvora/kelvora-1-1/bit/1/set", "OFF")
        again.wait_for("kelvora/kelvora-1-1/bit/1", "OFF")
        self.assertIn("trying again in", service.log())
        self.assertEqual(service.stop(), 0)

    def test_the_last_will_says_offline_when_the_service_dies(self):
        service, client = self.started()
        service.kill()
        client.wait_for("kelvora/kelvorad/test-service/availability", "offline")

    def test_sigterm_publishes_offline_and_ends_with_0(self):
        config = "[names]\nbench-c = 1-7\n"
        service, client = self.started(config)
        client.clear()
        self.assertEqual(service.stop(), 0)
        self.assertEqual(client.wait_for("kelvora/kelvora-1-1/availability"), "offline")
        self.assertEqual(client.wait_for("kelvora/bench-c/availability"), "offline")
        self.assertEqual(client.wait_for("kelvora/kelvorad/test-service/availability"), "offline")
        self.assertIn("info: stopped", service.log())


class SafeStates(Fixture):
    def test_on_start(self):
        service, client = self.started("[safe-state]\non-start = 0x81\non-attach = 7\n")
        self.assertState(client, "kelvora-1-1", 0x81)
        self.assertEqual(service.stop(), 0)

    def test_on_attach(self):
        service, client = self.started("[safe-state]\non-attach = 6\n")
        self.assertState(client, "kelvora-1-1", 6)
        service.tell("unplug 1")
        client.wait_for("kelvora/kelvora-1-1/availability", "offline")
        client.clear()
        service.tell("plug 1")
        client.wait_for("kelvora/kelvora-1-1/availability", "online")
        self.assertState(client, "kelvora-1-1", 6)
        self.assertEqual(service.stop(), 0)

    def test_on_stop(self):
        service, client = self.started("[safe-state]\non-stop = 0\n")
        client.publish("kelvora/kelvora-1-1/set", '{"value": 255}')
        self.assertState(client, "kelvora-1-1", 255)
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [0])

    def test_keep_leaves_the_outputs(self):
        service, client = self.started("")
        client.publish("kelvora/kelvora-1-1/set", '{"value": 77}')
        self.assertState(client, "kelvora-1-1", 77)
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [77])

    def test_on_broker_lost(self):
        config = ("[broker]\nreconnect-min-ms = 50\nreconnect-max-ms = 100\n"
                  "[safe-state]\non-broker-lost = 0x10\nbroker-lost-after-ms = 300\n")
        service, client = self.started(config)
        client.publish("kelvora/kelvora-1-1/set", '{"value": 3}')
        self.assertState(client, "kelvora-1-1", 3)
        self.broker.kill()
        wait_until(lambda: "safe state 16 on broker lost" in service.log(),
                   what="the broker-lost safe state")
        self.broker.start()
        again = self.client()
        self.assertEqual(json.loads(again.wait_for("kelvora/kelvora-1-1/state"))["value"], 16)
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [16])


def make_certificates(directory):
    """A CA, a broker certificate for 127.0.0.1 signed by it, a client certificate signed by it,
    and a second CA that signed nothing here."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=directory, check=True,
                       capture_output=True, timeout=60)
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                f"/CN=test {ca}", "-keyout", f"{ca}.key", "-out", f"{ca}.crt")
    with open(os.path.join(directory, "san.ext"), "w", encoding="utf-8") as file:
        file.write("subjectAltName = IP:127.0.0.1\n")
    for name, cn in (("server", "127.0.0.1"), ("client", "kelvorad test client")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={cn}",
                "-keyout", f"{name}.key", "-out", f"{name}.csr")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-out", f"{name}.crt",
                *(["-extfile", "san.ext"] if name == "server" else []))
    return {name: os.path.join(directory, name) for name in
            ("ca.crt", "other-ca.crt", "server.crt", "server.key", "client.crt", "client.key")}


def broker_certificates(directory):
    """make_certificates() in `directory`, where a broker that runs as the user mosquitto (as a
    mosquitto started as root does) reaches them."""
    os.chmod(directory, 0o755)
    files = make_certificates(directory)
    for name in os.listdir(directory):
        os.chmod(os.path.join(directory, name), 0o644)
    return files


class Tls(Fixture):
    def setUp(self):
        super().setUp()
        self.files = broker_certificates(self.directory)
        password_file = os.path.join(self.directory, "broker.passwd")
        with open(password_file, "w", encoding="utf-8") as file:
            file.write("bench:placeholder\n")
        subprocess.run(["mosquitto_passwd", "-U", password_file], check=True, timeout=60,
                       capture_output=True)
        os.chmod(password_file, 0o644)
        acl = os.path.join(self.directory, "broker.acl")
        with open(acl, "w", encoding="utf-8") as file:
            file.write("user bench\ntopic readwrite #\n")
        os.chmod(acl, 0o644)
        self.secret = os.path.join(self.directory, "password")
        with open(self.secret, "w", encoding="utf-8") as file:
            file.write("placeholder\n")
        f = self.files
        self.tls_broker = Broker(self.directory, extra=(
            f"cafile {f['ca.crt']}\ncertfile {f['server.crt']}\nkeyfile {f['server.key']}\n"
            f"password_file {password_file}\nacl_file {acl}\n"
            f"require_certificate true\nuse_identity_as_username false\n"))
        self.addCleanup(self.tls_broker.kill)
        self.tls_broker.start()

    def service_config(self, ca, username=True, password=True, certificate=True):
        lines = ["[broker]", "tls = true", f"ca-file = {ca}"]
        if username:
            lines.append("username = bench")
        if password:
            lines.append(f"password-file = {self.secret}")
        if certificate:
            lines += [f"cert-file = {self.files['client.crt']}",
                      f"key-file = {self.files['client.key']}"]
        return "\n".join(lines + ["reconnect-min-ms = 100", "reconnect-max-ms = 200", ""])

    def run_service(self, config):
        service = Service(self.directory, self.tls_broker.port, config)
        self.services.append(service)
        return service

    def test_the_right_ca_a_client_certificate_and_the_password_connect(self):
        watcher = self.client(self.tls_broker.port, username="bench", password="placeholder",
                              ca_certs=self.files["ca.crt"], certfile=self.files["client.crt"],
                              keyfile=self.files["client.key"])
        service = self.run_service(self.service_config(self.files["ca.crt"]))
        watcher.wait_for("kelvora/kelvora-1-1/availability", "online")
        watcher.publish("kelvora/kelvora-1-1/bit/0/set", "ON")
        watcher.wait_for("kelvora/kelvora-1-1/bit/0", "ON")
        self.assertNotIn("placeholder", service.log())
        self.assertEqual(service.stop(), 0)

    def test_refused(self):
        cases = [
            ("a broker certificate from another CA", dict(ca=self.files["other-ca.crt"]),
             "certificate verify failed"),
            ("no password", dict(ca=self.files["ca.crt"], password=False), "not authorised"),
            ("no client certificate", dict(ca=self.files["ca.crt"], certificate=False),
             "certificate required"),
        ]
        for what, options, said in cases:
            with self.subTest(what):
                service = self.run_service(self.service_config(**options))
                # The reason comes with the attempt that reads the broker's alert: under load a
                # refused handshake can end first as a closed connection, so a few attempts
                # (at most ten) may pass before the log names it.
                try:
                    wait_until(lambda: service.log().count("trying again in") >= 2 and (
                        said in service.log() or service.log().count("trying again in") >= 10),
                               what=f"refused connections: {what}")
                finally:
                    self.assertEqual(service.stop(), 0)
                log = service.log()
                self.assertIn(said, log)
                self.assertNotIn("connected to the broker", log)
                self.assertNotIn("placeholder", log)


class CommandLine(unittest.TestCase):
    def run_kelvorad(self, *arguments, config=None):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "k.conf")
            if config is not None:
                with open(path, "w", encoding="utf-8") as file:
                    file.write(config)
            arguments = [a.replace("CONF", path) for a in arguments]
            done = subprocess.run([paths.kelvorad, *arguments], capture_output=True, text=True,
                                  timeout=WAIT)
            return done.returncode, done.stdout, done.stderr.replace(path, "CONF")

    def test_help_and_version(self):
        code, out, _ = self.run_kelvorad("--help")
        self.assertEqual(code, 0)
        self.assertIn("--broker HOST:PORT", out)
        code, out, _ = self.run_kelvorad("--version")
        self.assertEqual((code, out), (0, f"kelvorad {paths.version}\n"))

    def test_check_config(self):
        self.assertEqual(self.run_kelvorad("--config", "CONF", "--check-config",
                                           config="[broker]\nport = 1884\n"),
                         (0, "brokers, in the order tried: localhost:1884\n",
                          "kelvorad: CONF: ok\n"))

    def test_bad_files_and_lines(self):
        cases = [
            (("--config", "CONF", "--check-config"), "[broker]\nport = 0\n", 2,
             "kelvorad: CONF:2: port: '0' is not a whole number from 1 to 65535\n"),
            (("--config", "CONF", "--check-config"), "# fine\n\n[brokr]\n", 2,
             "kelvorad: CONF:3: unknown section [brokr]\n"),
            (("--config", "CONF"), "[service]\nlog-level = loud\n", 2,
             "kelvorad: CONF:2: log-level: 'loud' is not one of error, warning, info, debug\n"),
            (("--config", "CONF"), "[broker]\ntls = yes\n", 2,
             "kelvorad: CONF:2: tls: 'yes' is neither true nor false\n"),
            (("--config", "CONF/missing"), None, 2, None),
            (("--config", "CONF", "--broker", "localhost"), "", 2,
             "kelvorad: --broker: 'localhost' is not HOST:PORT (port 1 to 65535) "
             "(see kelvorad --help)\n"),
            (("--frobnicate",), None, 2,
             "kelvorad: unknown argument '--frobnicate' (see kelvorad --help)\n"),
            (("--config", "CONF"), "[broker]\nusername = bench\npassword-file = /nonexistent\n",
             2, "kelvorad: cannot read the password file /nonexistent: No such file or "
                "directory\n"),
        ]
        for arguments, config, code, said in cases:
            with self.subTest(arguments=arguments, config=config):
                got_code, out, err = self.run_kelvorad(*arguments, config=config)
                self.assertEqual(got_code, code, err)
                self.assertEqual(out, "")
                if said is not None:
                    self.assertEqual(err, said)
                else:
                    self.assertTrue(err.startswith("kelvorad: cannot read CONF/missing: "), err)
                    self.assertEqual(err.count("\n"), 1)

    def test_the_journal_gets_priorities(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "k.conf")
            with open(path, "w", encoding="utf-8") as file:
                file.write("[broker]\nhost = 127.0.0.1\nport = 9\nreconnect-min-ms = 50\n")
            process = subprocess.Popen([paths.kelvorad, "--config", path],
                                       env=dict(os.environ, JOURNAL_STREAM="8:1234"),
                                       stderr=subprocess.PIPE, text=True)
            lines = []
            try:
                # Nothing listens on port 9: the start, then a warning for each attempt.
                for _ in range(10):
                    lines.append(process.stderr.readline())
                    if lines[-1].startswith("<4>warning: broker 127.0.0.1:9: "):
                        break
            finally:
                process.send_signal(signal.SIGTERM)
                process.communicate(timeout=WAIT)
            self.assertTrue(lines[0].startswith("<6>info: kelvorad "), lines)
            self.assertTrue(lines[-1].startswith("<4>warning: broker 127.0.0.1:9: "), lines)
            self.assertEqual(process.returncode, 0)


if __name__ == "__main__":
    main()

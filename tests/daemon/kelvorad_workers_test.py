#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kelvorad's workers and pulses on real parts: a mosquitto broker on a free loopback port, the
virtual Kelvoras under the launcher, a paho client. A pulse's end never undoes a safe state, a
command or the stop; a Kelvora that does not answer holds up no other, and its commands are
each answered. Every wait has a deadline; where a test must be past a pulse's end, it waits
for that moment and then checks what the device was sent."""

import json
import time

from kelvorad_fixture import (RESET_BIT, SET_BIT, TIMEOUT_CODE, WAIT, Fixture, main,
                              wait_until)

STATUS_OFF = "[service]\nstatus-interval-ms = 0\n"
NAME = "kelvora-1-1"


def writes(requests):
    return [r for r in requests if r[0] in (SET_BIT, RESET_BIT)]


class Pulses(Fixture):
    def test_the_end_of_a_pulse_does_not_undo_the_broker_lost_safe_state(self):
        config = ("[broker]\nreconnect-min-ms = 50\nreconnect-max-ms = 100\n"
                  "[safe-state]\non-broker-lost = 0\nbroker-lost-after-ms = 200\n" + STATUS_OFF)
        service, client = self.started(config)
        client.publish(f"kelvora/{NAME}/bit/0/set", "ON")
        self.assertState(client, NAME, 1)
        client.clear()
        client.publish(f"kelvora/{NAME}/pulse", '{"bit": 0, "ms": 1500}')
        client.wait_for(f"kelvora/{NAME}/bit/0", "OFF")
        ended = time.monotonic() + 2.0
        self.broker.kill()
        wait_until(lambda: "safe state 0 on broker lost" in service.log(),
                   what="the broker-lost safe state")
        wait_until(lambda: time.monotonic() > ended, what="the pulse's end")
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [0])
        # Bit 0 on, the pulse's Reset bit 0, and nothing after: the safe state found it off.
        self.assertEqual(writes(service.requests()), [(SET_BIT, 0, 0), (RESET_BIT, 0, 0)])
        self.assertIn("the pulse of bit 0 ends without its restore", service.log())

    def test_a_set_during_a_pulse_is_what_stays(self):
        service, client = self.started(STATUS_OFF)
        client.publish(f"kelvora/{NAME}/pulse", '{"bit": 1, "ms": 1000}')
        client.wait_for(f"kelvora/{NAME}/bit/1", "ON")
        ended = time.monotonic() + 1.5
        client.publish(f"kelvora/{NAME}/set", '{"value": 255}')
        self.assertState(client, NAME, 255)
        wait_until(lambda: time.monotonic() > ended, what="the pulse's end")
        # A command after the pulse's end is answered after anything the end would send.
        client.publish(f"kelvora/{NAME}/bit/7/set", "ON")
        service.requests_when(lambda sent: len(writes(sent)) >= 8)
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [255])
        self.assertNotIn((RESET_BIT, 0, 1), writes(service.requests()))
        self.assertEqual(client.on(f"kelvora/{NAME}/error"), [])

    def test_the_stop_during_a_pulse_writes_on_stop_and_nothing_after(self):
        service, client = self.started("[safe-state]\non-stop = 16\n" + STATUS_OFF)
        client.publish(f"kelvora/{NAME}/pulse", '{"bit": 1, "ms": 60000}')
        client.wait_for(f"kelvora/{NAME}/bit/1", "ON")
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [16])
        self.assertIn("the pulse of bit 1 ends without its restore: the stop", service.log())


class Workers(Fixture):
    def test_a_healthy_kelvora_is_answered_while_another_is_silent(self):
        client = self.client()
        service = self.start(STATUS_OFF, devices=2)
        client.wait_for("kelvora/kelvora-1-2/availability", "online")
        # A first timeout: the silent one is known silent from here on.
        self.falling_silent(service, client, 1, NAME)
        client.clear()
        client.publish(f"kelvora/{NAME}/set", '{"value": 9}')
        # While that request waits out the component's timeout, the other board answers.
        for value in range(1, 6):
            client.publish("kelvora/kelvora-1-2/set", json.dumps({"value": value}))
            self.assertState(client, "kelvora-1-2", value)
            self.assertEqual(client.on(f"kelvora/{NAME}/error"), [])
        error = json.loads(client.wait_for(f"kelvora/{NAME}/error"))
        self.assertEqual((error["command"], error["code"]), ("set", TIMEOUT_CODE))
        self.assertEqual(service.stop(), 0)

    def test_commands_to_a_silent_kelvora_are_each_answered_and_the_overflow_refused(self):
        service, client = self.started(STATUS_OFF)
        self.falling_silent(service, client, 1, NAME)
        client.clear()
        count = 16 + 1 + 3  # the one under way, the queue's bound, three over it
        for value in range(count):
            client.publish(f"kelvora/{NAME}/set", json.dumps({"value": value}))
        errors = wait_until(lambda: (lambda e: e if len(e) >= count else None)(
            client.on(f"kelvora/{NAME}/error")), seconds=60, what="an answer to every command")
        errors = [json.loads(error) for error in errors]
        self.assertEqual(len(errors), count)
        refused = [e for e in errors if "refused, not run" in e["error"]]
        timed_out = [e for e in errors if e.get("code") == TIMEOUT_CODE]
        self.assertEqual((len(refused), len(timed_out)), (3, 17))
        # The refusals come at once, before the timeouts.
        self.assertEqual(errors[:3], refused)
        self.assertEqual(service.stop(), 0)


if __name__ == "__main__":
    main()

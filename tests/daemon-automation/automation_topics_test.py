#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kelvorad's aliases (cmnd/stat/tele) and Home Assistant's discovery on a real broker, with the
service on the virtual Kelvora: what each command does to the device, what is answered, what a
refused payload gets, and the discovery entries read back as Home Assistant reads them, checked
against the fields its documentation defines, used, and removed."""

import argparse
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "python"))
import kelvora_mqtt  # noqa: E402  pylint: disable=wrong-import-position

SET, RESET = kelvora_mqtt.SET_BIT, kelvora_mqtt.RESET_BIT
STEP_SECONDS = 10
FIELDS = os.path.join(HERE, "home_assistant_fields.txt")
MAN_PAGE = os.path.join(HERE, "..", "..", "docs", "man", "kelvorad.8.in")
DISCOVERY = "[homeassistant]\ndiscovery = true\n"
PULSES = "[pulses]\nbench-a.reset = 3:200\nbench-a.boot = 0:100\n"
CLIENT = "kelvorad-bench-a"

paths = argparse.Namespace()


def man_page_discovery_words():
    """The words that kelvorad(8) sets in bold in its part on the aliases and discovery."""
    with open(MAN_PAGE, encoding="utf-8") as page:
        text = page.read().replace("\\-", "-")
    part = text[text.index(".SH ALIASES AND DISCOVERY"):]
    part = part[:part.index("\n.SH ", 1)]
    words = set()
    for line in part.splitlines():
        if line.startswith((".B ", ".BR ")):
            words.add(line.split()[1])
    return words


def documented_fields():
    """{section: defined fields}, {section: required fields} from home_assistant_fields.txt."""
    defined, required = {}, {}
    with open(FIELDS, encoding="utf-8") as lines:
        for line in lines:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "REQUIRED":
                required.setdefault(words[1], set()).add(words[2])
            else:
                defined.setdefault(words[0], set()).add(words[1])
    return defined, required


class Bench(unittest.TestCase):
    """A broker, one service named bench-a and a client that watches everything."""

    extra_config = ""
    launcher_options = ()

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="kelvora-automation-")
        self.broker = kelvora_mqtt.Broker(self.directory)
        self.broker.start()
        self.addCleanup(self.broker.stop)
        self.service = kelvora_mqtt.Service(paths, self.broker.port, self.directory, "bench-a",
                                            self.extra_config, CLIENT, self.launcher_options)
        self.service.start()
        self.addCleanup(self.service.stop)
        self.watcher = kelvora_mqtt.Watcher(self.broker.port, ["#"])
        self.addCleanup(self.watcher.close)
        self.addCleanup(self.print_log_on_failure)
        self.watcher.wait_for("kelvora/bench-a/availability", "online")
        if "topics = false" not in self.extra_config:
            # The last of the messages of the attach and of the connect, whichever came last:
            # the connect's come after the service's own `online`, the attach's may come before
            # or after. What comes later is new.
            self.wait_for_message_after(f"kelvora/kelvorad/{CLIENT}/availability", "online",
                                        "tele/bench-a/LWT", "Online")

    def print_log_on_failure(self):
        if kelvora_mqtt.failed(self):
            print(f"kelvorad's log:\n{self.service.log_text()}", file=sys.stderr)

    def messages_after(self, count, topic):
        return [payload for _, t, payload, _ in self.watcher.since(count) if t == topic]

    def wait_for_message_after(self, first_topic, first_payload, topic, payload):
        """Until `topic` has had `payload` after the first `first_payload` on `first_topic`."""
        def seen(_):
            messages = [(t, p) for _, t, p, _ in self.watcher.since(0)]
            if (first_topic, first_payload) not in messages:
                return False
            return (topic, payload) in messages[messages.index((first_topic, first_payload)):]
        self.watcher.wait_until(seen, STEP_SECONDS, f"{topic} = {payload!r} after {first_topic}")

    def wait_for_message(self, count, topic, payload):
        self.watcher.wait_until(lambda _: payload in self.messages_after(count, topic),
                                STEP_SECONDS, f"{topic} = {payload!r}")

    def retained(self, topic_filter):
        """What a client that subscribes now gets: {topic: payload} of the retained messages."""
        newcomer = kelvora_mqtt.Watcher(self.broker.port, [topic_filter])
        try:
            marker = f"kelvora/test/marker-{id(newcomer)}"
            newcomer.client.subscribe(marker, qos=1)
            newcomer.publish(marker, "end")
            newcomer.wait_for(marker, "end")  # after the retained ones, on one connection
            return {topic: payload for _, topic, payload, retain in newcomer.since(0)
                    if retain and payload}
        finally:
            newcomer.close()

    def entries(self):
        """Home Assistant's discovery entries on the broker now, parsed."""
        return {topic: json.loads(payload) for topic, payload in
                self.retained("homeassistant/#").items()}


class CompatTopics(Bench):
    def test_each_command_switches_its_bit_and_is_answered(self):
        table = [  # (bit from 0, payload, requests the device receives, level after)
            (3, "ON", [(SET, 3)], True),
            (3, "", [], True),  # a query
            (3, "ON", [(SET, 3)], True),  # already on: the request all the same, and the answer
            (3, "TOGGLE", [(RESET, 3)], False),
            (0, "TOGGLE", [(SET, 0)], True),
            (7, "ON", [(SET, 7)], True),
            (0, "OFF", [(RESET, 0)], False),
        ]
        for bit, payload, requests, level in table:
            with self.subTest(bit=bit, payload=payload):
                before = self.service.requests()
                count = self.watcher.count()
                self.watcher.publish(f"cmnd/bench-a/POWER{bit + 1}", payload)
                word = "ON" if level else "OFF"
                self.wait_for_message(count, f"stat/bench-a/POWER{bit + 1}", word)
                self.wait_for_message(count, "stat/bench-a/RESULT",
                                      json.dumps({f"POWER{bit + 1}": word},
                                                 separators=(",", ":")))
                self.watcher.wait_for(f"kelvora/bench-a/bit/{bit}", word)
                after = self.service.wait_for_requests(len(before) + len(requests))
                self.assertEqual(after[len(before):], requests)
                self.assertEqual(self.messages_after(count, "kelvora/bench-a/error"), [])
        self.assertEqual(json.loads(self.watcher.last["kelvora/bench-a/state"])["value"], 0x80)

    def test_a_change_by_another_way_is_told_on_stat_too(self):
        count = self.watcher.count()
        self.watcher.publish("kelvora/bench-a/bit/5/set", "ON")
        self.wait_for_message(count, "stat/bench-a/POWER6", "ON")
        self.wait_for_message(count, "stat/bench-a/RESULT", '{"POWER6":"ON"}')
        self.assertEqual(self.messages_after(count, "stat/bench-a/POWER1"), [])

    def test_a_refused_command_gets_an_error_and_changes_nothing(self):
        table = [  # (topic's last level, payload, part of the error text)
            ("POWER1", "3", "ON, OFF, TOGGLE (in any case), 1, 0, 2 or empty"),
            ("POWER1", "onn", "ON, OFF, TOGGLE (in any case), 1, 0, 2 or empty"),
            ("POWER1", "ON\n", "ON, OFF, TOGGLE (in any case), 1, 0, 2 or empty"),
            ("POWER1", "ON" * 600, "longer than 1024 bytes"),
            ("POWER9", "ON", "unknown command \"POWER9\""),
            ("POWER0", "ON", "unknown command \"POWER0\""),
            ("PowerX", "ON", "unknown command \"PowerX\""),
            ("Backlog", "POWER1 ON", "unknown command \"Backlog\""),
        ]
        for command, payload, reason in table:
            with self.subTest(command=command, payload=payload[:20]):
                count = self.watcher.count()
                topic = f"cmnd/bench-a/{command}"
                self.watcher.publish(topic, payload)
                self.watcher.wait_until(lambda _: self.messages_after(
                    count, "kelvora/bench-a/error"), STEP_SECONDS, "an error message")
                error = json.loads(self.messages_after(count, "kelvora/bench-a/error")[0])
                self.assertEqual(error["topic"], topic)
                self.assertEqual(error["command"], command)
                self.assertIn(reason, error["error"])
                self.assertEqual([t for _, t, _, _ in self.watcher.since(count)
                                  if t.startswith("stat/")], [])
        self.assertEqual(self.service.requests(), [])

    def test_another_devices_commands_are_left_alone(self):
        count = self.watcher.count()
        self.watcher.publish("cmnd/plug-7/POWER1", "ON")
        self.watcher.publish("cmnd/bench-a/POWER2", "ON")  # after the other: an end marker
        self.wait_for_message(count, "stat/bench-a/POWER2", "ON")
        self.assertEqual([t for _, t, _, _ in self.watcher.since(count)
                          if "plug-7" in t and not t.startswith("cmnd/")], [])
        self.assertEqual(self.messages_after(count, "kelvora/plug-7/error"), [])
        self.assertEqual(self.service.wait_for_requests(1), [(SET, 1)])

    def test_lwt_and_every_bit_are_retained_and_lwt_is_offline_after_a_stop(self):
        self.assertEqual(self.retained("tele/#"), {"tele/bench-a/LWT": "Online"})
        # A tool that subscribes after its query still hears every level.
        self.assertEqual(self.retained("stat/#"),
                         {f"stat/bench-a/POWER{n}": "OFF" for n in range(1, 9)})
        self.assertEqual(self.service.stop(), 0)
        self.assertEqual(self.retained("tele/#"), {"tele/bench-a/LWT": "Offline"})


class CompatTopicsOff(Bench):
    extra_config = "[compat]\ntopics = false\n"

    def test_no_alias_is_served(self):
        count = self.watcher.count()
        self.watcher.publish("cmnd/bench-a/POWER1", "ON")
        self.watcher.publish("kelvora/bench-a/bit/1/set", "ON")
        self.watcher.wait_for("kelvora/bench-a/bit/1", "ON")
        self.assertEqual(self.service.wait_for_requests(1), [(SET, 1)])
        self.assertEqual([t for _, t, _, _ in self.watcher.since(count)
                          if t.startswith(("stat/", "tele/"))], [])
        self.assertEqual(self.retained("tele/#"), {})


class Discovery(Bench):
    extra_config = DISCOVERY + PULSES

    def test_every_entry_holds_documented_fields_that_work(self):
        defined, required = documented_fields()
        entries = self.entries()
        switches = {t: e for t, e in entries.items() if t.startswith("homeassistant/switch/")}
        buttons = {t: e for t, e in entries.items() if t.startswith("homeassistant/button/")}
        self.assertEqual(sorted(switches), [
            f"homeassistant/switch/kelvora_bench-a/bit{bit}/config" for bit in range(8)])
        self.assertEqual(sorted(buttons), [
            "homeassistant/button/kelvora_bench-a/pulse_boot/config",
            "homeassistant/button/kelvora_bench-a/pulse_reset/config"])
        state = self.retained("kelvora/#")
        in_man_page = man_page_discovery_words()
        for topic, entry in entries.items():
            component = topic.split("/")[1]
            with self.subTest(topic=topic):
                # The man page names every field a person finds in an entry.
                used = set(entry) | set(entry["device"])
                used |= {field for item in entry["availability"] for field in item}
                self.assertLessEqual(used, in_man_page)
                self.assertLessEqual(set(entry), defined[component])
                self.assertLessEqual(required[component], set(entry))
                self.assertLessEqual(set(entry["device"]), defined["device"])
                self.assertLessEqual(required["device"], set(entry["device"]))
                self.assertEqual(entry["device"]["hw_version"], "USB port 1-1")
                self.assertEqual(entry["device"]["name"], "bench-a")
                for item in entry["availability"]:
                    self.assertLessEqual(set(item), defined["availability"])
                    self.assertLessEqual(required["availability"], set(item))
                    # Every availability topic is retained: the entity starts available.
                    self.assertEqual(state.get(item["topic"]), item["payload_available"])
                self.assertEqual({item["topic"] for item in entry["availability"]},
                                 {"kelvora/bench-a/availability",
                                  f"kelvora/kelvorad/{CLIENT}/availability"})
                self.assertIs(entry["retain"], False)
                if component == "switch":
                    # Retained state: the switch starts with the right value.
                    self.assertEqual(state[entry["state_topic"]], entry["state_off"])
        unique_ids = [entry["unique_id"] for entry in entries.values()]
        self.assertEqual(len(set(unique_ids)), len(unique_ids))

        # Home Assistant's switch: payload_on to command_topic, then state_on on state_topic.
        bit5 = switches["homeassistant/switch/kelvora_bench-a/bit5/config"]
        self.watcher.publish(bit5["command_topic"], bit5["payload_on"])
        self.watcher.wait_for(bit5["state_topic"], bit5["state_on"])
        self.watcher.publish(bit5["command_topic"], bit5["payload_off"])
        self.watcher.wait_for(bit5["state_topic"], bit5["state_off"])
        self.assertEqual(self.service.wait_for_requests(2), [(SET, 5), (RESET, 5)])

        # Its button: payload_press to command_topic pulses bit 3 for 200 ms.
        reset = buttons["homeassistant/button/kelvora_bench-a/pulse_reset/config"]
        self.watcher.publish(reset["command_topic"], reset["payload_press"])
        self.assertEqual(self.service.wait_for_requests(4)[2:], [(SET, 3), (RESET, 3)])

    def test_entries_of_what_left_the_configuration_are_removed_at_the_next_start(self):
        self.assertEqual(len(self.entries()), 10)
        self.assertEqual(self.service.stop(), 0)
        self.assertEqual(len(self.entries()), 10, "a stop is no removal: availability says it")
        self.service.rewrite_config(DISCOVERY + "[pulses]\nbench-a.reset = 3:200\n")
        self.service.start()
        self.watcher.wait_until(lambda _: "homeassistant/button/kelvora_bench-a/pulse_boot/config"
                                not in self.entries(), STEP_SECONDS, "the boot button removed")
        self.assertEqual(len(self.entries()), 9)
        self.assertEqual(self.service.stop(), 0)
        self.service.rewrite_config("[homeassistant]\ndiscovery = false\n")
        self.service.start()
        self.watcher.wait_until(lambda _: not self.entries(), STEP_SECONDS,
                                "every entry removed once discovery is off")
        self.assertNotIn(f"kelvora/kelvorad/{CLIENT}/discovery", self.retained("kelvora/#"))


    def test_an_over_long_index_clears_nothing(self):
        self.assertEqual(self.service.stop(), 0)
        stray = "homeassistant/switch/kelvora_bench-b/bit0/config"
        self.watcher.publish(stray, '{"name": "bit 0"}', retain=True)
        index = f"kelvora/kelvorad/{CLIENT}/discovery"
        self.watcher.publish(index, (stray + "\n") * 6000, retain=True)  # about 300 KiB
        self.watcher.wait_until(lambda last: len(last.get(index, "")) > 256 * 1024,
                                STEP_SECONDS, "the long index on the broker")
        self.service.start()
        self.watcher.wait_until(lambda _: "longer than 262144 bytes" in self.service.log_text(),
                                STEP_SECONDS, "the service's warning")
        self.assertIn(stray, self.retained("homeassistant/#"))
        self.assertTrue(self.service.running())


class DiscoveryOfAKelvoraThatLeaves(Bench):
    extra_config = DISCOVERY + PULSES

    def setUp(self):
        self.control = os.path.join(tempfile.mkdtemp(prefix="kelvora-control-"), "control")
        self.launcher_options = ("--control", self.control)
        super().setUp()

    def test_its_entries_stay_when_it_is_unplugged_and_its_availability_says_it_is_away(self):
        entries = self.entries()
        self.assertEqual(len(entries), 10)
        with open(self.control, "w", encoding="utf-8") as control:
            control.write("unplug 1\n")
        self.watcher.wait_for("kelvora/bench-a/availability", "offline")
        self.watcher.wait_for("tele/bench-a/LWT", "Offline")
        # A command after the unplug: its answer comes after whatever the unplug published.
        count = self.watcher.count()
        self.watcher.publish("kelvora/bench-a/bit/0/set", "ON")
        self.watcher.wait_until(lambda _: self.messages_after(count, "kelvora/bench-a/error"),
                                STEP_SECONDS, "the error of a command while away")
        self.assertEqual([t for _, t, payload, _ in self.watcher.since(0)
                          if t.startswith("homeassistant/") and not payload], [])
        self.assertEqual(self.entries(), entries)
        self.assertTrue(self.service.running())
        with open(self.control, "w", encoding="utf-8") as control:
            control.write("plug 1\n")
        self.watcher.wait_for("tele/bench-a/LWT", "Online")
        self.watcher.wait_for("kelvora/bench-a/availability", "online")
        self.assertEqual(self.entries(), entries)


def main():
    parser = kelvora_mqtt.service_arguments(argparse.ArgumentParser())
    kelvora_mqtt.run_tests(paths, parser)


if __name__ == "__main__":
    main()

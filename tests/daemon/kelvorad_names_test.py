#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kelvorad's names on a shared broker, on real parts: a mosquitto started here on a free
loopback port, each service on its own virtual Kelvora under the launcher, and paho clients.
Two services whose Kelvoras share a name (each launcher's board sits at port 1-1), the aliases
of default names, the payloads automation tools send, retained state that somebody else
overwrote, and Home Assistant's entries. Each class is a CTest entry of its own
(tests/daemon/CMakeLists.txt). Every wait has a deadline."""

import json

from kelvorad_fixture import RESET_BIT, SET_BIT, WAIT, Fixture, main, state, wait_until

STATUS_OFF = "[service]\nstatus-interval-ms = 0\n"
NAME = "kelvora-1-1"
# Before kelvorad starts: the launcher's board pulled out through its control pipe.
UNPLUGGED_FIRST = ('i=0; while [ ! -p "$CONTROL" ] && [ $i -lt 400 ]; do sleep 0.05; '
                   'i=$((i+1)); done; echo "unplug 1" > "$CONTROL"; sleep 0.5')
OWNER = f"kelvora/{NAME}/owner"


def changes(service, device=0):
    """The requests that change an output."""
    return [r for r in service.requests(device) if r[0] in (SET_BIT, RESET_BIT)]


def changes_when(service, count, device=0):
    """The requests that change an output, once there are `count` of them: the launcher writes
    its log a little after the device has answered."""
    service.requests_when(lambda sent: len([r for r in sent if r[0] in (SET_BIT, RESET_BIT)])
                          >= count, device)
    return changes(service, device)


class NamesFixture(Fixture):
    def retained(self, topic_filter):
        """{topic: payload} of what the broker keeps now under `topic_filter` (empty ones left
        out), read by a client that subscribes now: a marker it sends itself comes after them."""
        newcomer = self.client(topics=(topic_filter,))
        marker = f"test/marker-{id(newcomer)}"
        newcomer.client.subscribe(marker, qos=1)
        newcomer.publish(marker, "end")
        newcomer.wait_for(marker, "end")
        with newcomer.lock:
            kept = {t: p for t, p, retained in newcomer.messages if retained}
        newcomer.close()
        self.clients.remove(newcomer)
        return {t: p for t, p in kept.items() if p}

    @staticmethod
    def refused(service, client_id, name=NAME):
        """Waits for the service's refusal of `name` in its log."""
        wait_until(lambda: f"name {name}: the name {name} is held by the service"
                   in service.log(), WAIT, f"{client_id}'s refusal of {name} in its log")


class Claims(NamesFixture):
    def test_a_second_service_leaves_a_name_held_by_a_live_one_alone(self):
        client = self.client()
        first = self.start(STATUS_OFF, client_id="test-a")
        client.wait_for(f"kelvora/{NAME}/availability", "online")
        client.wait_for(OWNER, "test-a")
        second = self.start(STATUS_OFF, client_id="test-b")
        error = json.loads(client.wait_for("kelvora/kelvorad/test-b/error"))
        self.assertEqual(error["command"], "claim")
        self.assertEqual(error["name"], NAME)
        self.assertEqual(error["owner"], "test-a")
        self.assertEqual(error["topic"], OWNER)
        self.assertIn("renamed in [names]", error["error"])
        self.assertIn(f"name {NAME}: the name {NAME} is held by the service test-a",
                      second.log())
        self.assertEqual(self.retained(OWNER), {OWNER: "test-a"})
        # A command reaches the owner's Kelvora only; the second board never moves.
        client.publish(f"kelvora/{NAME}/bit/0/set", "ON")
        self.assertState(client, NAME, 1)
        first.requests_when(lambda sent: sent[-1:] == [(SET_BIT, 0, 0)])
        # The owner's marker: a refused command comes back to the sender as an error, from
        # the owner alone, after the second service has had the command before it too.
        client.publish(f"kelvora/{NAME}/bit/9/set", "ON")
        client.wait_for(f"kelvora/{NAME}/error")
        self.assertEqual(len(client.on(f"kelvora/{NAME}/error")), 1)
        self.assertEqual(changes(second), [])
        # A clean stop of the owner clears its claim; the second service stays out of it
        # until it is started again.
        self.assertEqual(first.stop(), 0)
        wait_until(lambda: client.on(OWNER)[-1:] == [""], WAIT, "the claim cleared")
        self.assertEqual(self.retained(OWNER), {})
        self.assertEqual(second.stop(), 0)
        third = self.start(STATUS_OFF, client_id="test-b")
        client.wait_for(OWNER, "test-b")
        client.clear()
        client.publish(f"kelvora/{NAME}/bit/1/set", "ON")
        self.assertState(client, NAME, 2)
        third.requests_when(lambda sent: sent[-1:] == [(SET_BIT, 0, 1)])
        self.assertEqual(third.stop(), 0)

    def test_a_clean_stop_clears_the_claims_and_still_says_goodbye(self):
        # The service hears its own claims' clearing; it disconnects only once the broker has
        # handed that back, so that the broker writes to no socket the service closed and
        # drops nothing that came after.
        client = self.client()
        service = self.start(STATUS_OFF + "[names]\nbench-c = 1-7\n", client_id="test-a")
        # The last of what each claim publishes: its alias's LWT.
        client.wait_for("tele/test-a.kelvora-1-1/LWT", "Online")
        client.wait_for("tele/bench-c/LWT", "Offline")
        client.clear()
        self.assertEqual(service.stop(), 0)
        for topic, payload in ((f"kelvora/{NAME}/availability", "offline"),
                               ("kelvora/bench-c/availability", "offline"),
                               ("tele/bench-c/LWT", "Offline"),
                               ("kelvora/kelvorad/test-a/availability", "offline")):
            with self.subTest(topic=topic):
                self.assertEqual(client.wait_for(topic), payload)
        self.assertEqual(self.retained("kelvora/+/owner"), {})
        wait_until(lambda: "Client test-a disconnected." in self.broker.read_log(), WAIT,
                   "the broker's word of a clean disconnect")
        self.assertNotIn("test-a disconnected: ", self.broker.read_log())
        self.assertEqual(client.on("kelvora/kelvorad/test-a/availability"), ["offline"],
                         "the service's own goodbye, and no last will after it")

    def test_a_claim_whose_owner_died_is_free(self):
        client = self.client()
        first = self.start(STATUS_OFF, client_id="test-a")
        client.wait_for(OWNER, "test-a")
        first.kill()
        # The broker sends the last will once it notices; the claim stays, its owner offline.
        client.wait_for("kelvora/kelvorad/test-a/availability", "offline", timeout=60)
        self.assertEqual(self.retained(OWNER), {OWNER: "test-a"})
        second = self.start(STATUS_OFF, client_id="test-b")
        client.wait_for(OWNER, "test-b")
        client.publish(f"kelvora/{NAME}/bit/3/set", "ON")
        self.assertState(client, NAME, 8)
        second.requests_when(lambda sent: sent[-1:] == [(SET_BIT, 0, 3)])
        self.assertNotIn("is held by the service", second.log())
        self.assertEqual(second.stop(), 0)

    def test_two_services_started_at_once_end_with_one_owner_and_ties_go_to_the_lower_id(self):
        client = self.client()
        # Started together: the later one finds the first one's claim and refuses, or both
        # find none and claim the name, and then the lower ID keeps it.
        services = {client_id: self.start(STATUS_OFF, client_id=client_id)
                    for client_id in ("test-b", "test-a")}

        def refusing():
            return [i for i, s in services.items() if "is held by the service" in s.log()]
        refused = wait_until(refusing, WAIT, "one service's refusal")
        self.assertEqual(len(refused), 1, refused)
        holder = ({"test-a", "test-b"} - set(refused)).pop()
        claimed = f"name {NAME}: claimed on {OWNER}"
        if claimed in services[refused[0]].log():
            self.assertEqual(holder, "test-a", "a tie goes to the lower client ID")
        self.assertIn(f"is held by the service {holder}", services[refused[0]].log())
        # The last claim on the broker is the holder's, even where the other's came after it.
        wait_until(lambda: self.retained(OWNER) == {OWNER: holder}, WAIT, f"{holder}'s claim")
        client.clear()
        client.publish(f"kelvora/{NAME}/bit/4/set", "ON")
        self.assertState(client, NAME, 16)
        services[holder].requests_when(lambda sent: sent[-1:] == [(SET_BIT, 0, 4)])
        client.publish(f"kelvora/{NAME}/bit/9/set", "ON")  # answered by the holder alone
        client.wait_for(f"kelvora/{NAME}/error")
        self.assertEqual(changes(services[refused[0]]), [])
        # The retained state is the holder's Kelvora's, whatever the other published meanwhile.
        self.assertEqual(self.retained(f"kelvora/{NAME}/state"),
                         {f"kelvora/{NAME}/state": state(16)})
        for service in services.values():
            self.assertEqual(service.stop(), 0)

    def test_a_contested_claim_goes_to_the_live_service_with_the_lower_id(self):
        # The claims of services that started at the same moment, sent by hand: the service
        # holds the name as test-m; a live test-z's claim is answered with its own, a dead
        # test-a's too, a live test-a's makes it yield.
        client = self.client()
        service = self.start(STATUS_OFF + "[names]\nother = 1-2\n", client_id="test-m",
                             devices=2)
        client.wait_for(OWNER, "test-m")
        client.wait_for("kelvora/other/owner", "test-m")
        # A name's state and availability follow its claim, once its commands are subscribed.
        client.wait_for(f"kelvora/{NAME}/availability", "online")
        client.wait_for("kelvora/other/availability", "online")
        table = [  # (claimant, its availability, the owner after it, state published again)
            ("test-z", "online", "test-m", True),  # a rival may have published on the name
            ("test-a", "offline", "test-m", False),
            ("", None, "test-m", False),  # the claim cleared under it
            ("test-a", "online", "test-a", False),
        ]
        for claimant, availability, owner, again in table:
            with self.subTest(claimant=claimant, availability=availability):
                if availability:
                    client.client.publish(f"kelvora/kelvorad/{claimant}/availability",
                                          availability, qos=1, retain=True).wait_for_publish(WAIT)
                client.clear()
                client.client.publish(OWNER, claimant, qos=1, retain=True).wait_for_publish(WAIT)
                # A command to the other name: the service has read the claim before it.
                client.publish("kelvora/other/bit/9/set", "ON")
                client.wait_for("kelvora/other/error")
                self.assertEqual(self.retained(OWNER).get(OWNER, ""), owner)
                self.assertEqual(client.on(f"kelvora/{NAME}/state"), [state(0)] if again else [])
        # It yielded: the name's commands no longer reach its Kelvora, the other name's do.
        client.publish(f"kelvora/{NAME}/bit/0/set", "ON")
        client.publish("kelvora/other/bit/2/set", "ON")
        self.assertState(client, "other", 4)
        service.requests_when(lambda sent: sent[-1:] == [(SET_BIT, 0, 2)], device=1)
        self.assertEqual(changes(service, device=0), [])
        self.assertIn(f"name {NAME}: the name {NAME} is held by the service test-a",
                      service.log())
        self.assertEqual(service.stop(), 0)
        # Its clean stop clears its own claim and leaves test-a's.
        self.assertEqual(self.retained("kelvora/+/owner"), {OWNER: "test-a"})


class Defaults(NamesFixture):
    def test_default_names_on_the_aliases_carry_the_client_id_and_configured_ones_do_not(self):
        client = self.client()
        services = {
            "test-a": self.start(f"{STATUS_OFF}prefix = lab/a\n", client_id="test-a"),
            "test-b": self.start(f"{STATUS_OFF}prefix = lab/b\n[names]\nbench-b = 1-1\n",
                                 client_id="test-b"),
        }
        client.wait_for("tele/test-a.kelvora-1-1/LWT", "Online")
        client.wait_for("tele/bench-b/LWT", "Online")
        # Both claim the name they have under their own prefix.
        client.wait_for("lab/a/kelvora-1-1/owner", "test-a")
        client.wait_for("lab/b/bench-b/owner", "test-b")
        for alias, client_id, bit in (("test-a.kelvora-1-1", "test-a", 2),
                                      ("bench-b", "test-b", 5)):
            with self.subTest(alias=alias):
                client.publish(f"cmnd/{alias}/POWER{bit + 1}", "ON")
                client.wait_for(f"stat/{alias}/POWER{bit + 1}", "ON")
                services[client_id].requests_when(
                    lambda sent, b=bit: sent[-1:] == [(SET_BIT, 0, b)])
        # The bare default name is nobody's alias any more: the two boards at 1-1 stay.
        client.publish("cmnd/kelvora-1-1/POWER1", "ON")
        client.publish("cmnd/bench-b/POWER8", "ON")  # an end marker
        client.wait_for("stat/bench-b/POWER8", "ON")
        client.publish("cmnd/test-a.kelvora-1-1/POWER8", "ON")  # and one for test-a
        client.wait_for("stat/test-a.kelvora-1-1/POWER8", "ON")
        self.assertEqual(client.on("stat/kelvora-1-1/POWER1"), [])
        self.assertEqual(changes_when(services["test-a"], 2), [(SET_BIT, 0, 2), (SET_BIT, 0, 7)])
        self.assertEqual(changes_when(services["test-b"], 2), [(SET_BIT, 0, 5), (SET_BIT, 0, 7)])
        for service in services.values():
            self.assertEqual(service.stop(), 0)


class AliasPayloads(NamesFixture):
    def test_what_automation_tools_send_is_taken_and_answered_in_the_conventions_form(self):
        client = self.client()
        service = self.start(STATUS_OFF + "[names]\nbench-a = 1-1\n", client_id="test-a")
        client.wait_for("tele/bench-a/LWT", "Online")
        table = [  # (command, payload, the request, the bit's answer)
            ("power1", "on", (SET_BIT, 0, 0), "ON"),
            ("Power1", "Off", (RESET_BIT, 0, 0), "OFF"),
            ("POWER", "1", (SET_BIT, 0, 0), "ON"),
            ("power", "0", (RESET_BIT, 0, 0), "OFF"),
            ("pOwEr4", "2", (SET_BIT, 0, 3), "ON"),
            ("POWER4", "toggle", (RESET_BIT, 0, 3), "OFF"),
            ("POWER4", "ToGgLe", (SET_BIT, 0, 3), "ON"),
            ("POWER8", "ON", (SET_BIT, 0, 7), "ON"),
        ]
        for command, payload, request, answer in table:
            with self.subTest(command=command, payload=payload):
                client.clear()
                client.publish(f"cmnd/bench-a/{command}", payload)
                bit = request[2]
                result = client.wait_for("stat/bench-a/RESULT")
                self.assertEqual(json.loads(result), {f"POWER{bit + 1}": answer})
                self.assertEqual(client.wait_for(f"stat/bench-a/POWER{bit + 1}"), answer)
                service.requests_when(lambda sent, r=request: sent[-1:] == [r])
        # A query in any case answers too, and changes nothing.
        count = len(changes(service))
        client.clear()
        client.publish("cmnd/bench-a/power8", "")
        self.assertEqual(client.wait_for("stat/bench-a/RESULT"), '{"POWER8":"ON"}')
        self.assertEqual(len(changes(service)), count)
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [136])


class Corrections(NamesFixture):
    def test_a_retained_state_someone_else_overwrote_is_published_again(self):
        client = self.client()
        service = self.start(STATUS_OFF, client_id="test-a")
        client.wait_for("tele/test-a.kelvora-1-1/LWT", "Online")
        client.publish(f"kelvora/{NAME}/bit/5/set", "ON")
        self.assertState(client, NAME, 32)
        client.wait_for("stat/test-a.kelvora-1-1/RESULT")  # the last of the command's answers
        table = {  # topic: (a wrong payload, the truth)
            f"kelvora/{NAME}/state": (state(255), state(32)),
            f"kelvora/{NAME}/bit/5": ("OFF", "ON"),
            f"kelvora/{NAME}/bit/0": ("ON", "OFF"),
            f"kelvora/{NAME}/bit/3": ("garbage", "OFF"),
            "stat/test-a.kelvora-1-1/POWER6": ("OFF", "ON"),
            "stat/test-a.kelvora-1-1/POWER1": ("ON", "OFF"),
        }
        client.clear()
        for topic, (wrong, _) in table.items():
            client.client.publish(topic, wrong, qos=1, retain=True).wait_for_publish(WAIT)
        # The service checks its retained topics every 10 s.
        wait_until(lambda: all(client.on(t)[-1:] == [truth] for t, (_, truth) in table.items()),
                   WAIT + 10, "every topic corrected")
        # Answered once each: a later command's answer comes after nothing else there.
        client.publish(f"kelvora/{NAME}/bit/9/set", "ON")
        client.wait_for(f"kelvora/{NAME}/error")
        for topic, (wrong, truth) in table.items():
            with self.subTest(topic=topic):
                self.assertEqual(client.on(topic), [wrong, truth])
                self.assertEqual(self.retained(topic), {topic: truth})
        # The device was never asked to change for any of it.
        self.assertEqual(changes_when(service, 1), [(SET_BIT, 0, 5)])
        self.assertIn("correcting", service.log())
        self.assertEqual(service.stop(), 0)

    def test_a_state_overwritten_while_the_service_was_away_is_put_right_at_its_start(self):
        client = self.client()
        client.client.publish(f"kelvora/{NAME}/state", state(200), qos=1,
                              retain=True).wait_for_publish(WAIT)
        client.client.publish(f"kelvora/{NAME}/bit/7", "ON", qos=1,
                              retain=True).wait_for_publish(WAIT)
        service = self.start(STATUS_OFF, client_id="test-a")
        client.wait_for(f"kelvora/{NAME}/availability", "online")
        wait_until(lambda: self.retained(f"kelvora/{NAME}/#").get(f"kelvora/{NAME}/bit/7")
                   == "OFF", WAIT, "bit 7 put right")
        self.assertEqual(self.retained(f"kelvora/{NAME}/state"),
                         {f"kelvora/{NAME}/state": state(0)})
        self.assertEqual(service.stop(), 0)


class Discovery(NamesFixture):
    DISCOVERY = "[homeassistant]\ndiscovery = true\n"

    def entries(self):
        return {t: json.loads(p) for t, p in self.retained("homeassistant/#").items()}

    def test_prefixes_that_read_alike_get_a_node_each(self):
        client = self.client()
        for client_id, prefix in (("test-a", "lab/kelvora"), ("test-b", "lab_kelvora")):
            self.start(f"{STATUS_OFF}prefix = {prefix}\n{self.DISCOVERY}", client_id=client_id)
            client.wait_for(f"{prefix}/{NAME}/availability", "online")
        wait_until(lambda: len(self.entries()) == 16, WAIT, "both boards' entries")
        entries = self.entries()
        nodes = {e["device"]["identifiers"][0] for e in entries.values()}
        self.assertEqual(len(nodes), 2, nodes)
        self.assertEqual(len({e["unique_id"] for e in entries.values()}), 16)
        self.assertEqual({e["command_topic"].split("/kelvora-1-1/")[0] for e in entries.values()},
                         {"lab/kelvora", "lab_kelvora"})
        for service in self.services:
            self.assertEqual(service.stop(), 0)

    def test_a_refused_name_gets_no_entries_and_clears_none_of_the_owners(self):
        client = self.client()
        self.start(STATUS_OFF + self.DISCOVERY, client_id="test-a")
        client.wait_for(OWNER, "test-a")
        wait_until(lambda: len(self.entries()) == 8, WAIT, "the owner's entries")
        owners = self.entries()
        # test-b held the name in an earlier run: its index lists the same entries.
        index = "".join(f"{topic}\n" for topic in owners)
        client.client.publish("kelvora/kelvorad/test-b/discovery", index, qos=1,
                              retain=True).wait_for_publish(WAIT)
        second = self.start(STATUS_OFF + self.DISCOVERY, client_id="test-b")
        self.refused(second, "test-b")
        # test-a's marker: it answers after test-b had its chance to publish or clear.
        client.publish(f"kelvora/{NAME}/bit/9/set", "ON")
        client.wait_for(f"kelvora/{NAME}/error")
        self.assertEqual(self.entries(), owners)
        self.assertNotIn("clearing", second.log())
        availability = {item["topic"] for e in self.entries().values()
                        for item in e["availability"]}
        self.assertIn("kelvora/kelvorad/test-a/availability", availability)
        self.assertNotIn("kelvora/kelvorad/test-b/availability", availability)

    def test_a_configured_name_that_is_away_at_the_start_keeps_its_entries(self):
        client = self.client()
        # The board is pulled out before the service starts.
        service = self.start(STATUS_OFF + "[names]\nbench-a = 1-1\n" + self.DISCOVERY,
                             client_id="test-a", before=UNPLUGGED_FIRST)
        client.wait_for("kelvora/bench-a/availability", "offline")
        self.assertNotIn("bench-a: attached", service.log())
        wait_until(lambda: len(self.entries()) == 8, WAIT, "bench-a's entries")
        self.assertEqual({e["device"]["name"] for e in self.entries().values()}, {"bench-a"})
        self.assertEqual(service.stop(), 0)
        self.assertEqual(len(self.entries()), 8, "a stop removes nothing")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Node-RED flow of docs/automation/ against kelvorad on the virtual Kelvora: Node-RED 4
from npm, headless on 127.0.0.1, reads bit 3's state and toggles it on each press of its inject
button; the device receives the set and the reset, and the state topic follows."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "python"))
import kelvora_mqtt  # noqa: E402  pylint: disable=wrong-import-position

NODE_RED_MAJOR = "4"
INSTALL_SECONDS = 300
START_SECONDS = 60
STEP_SECONDS = 15
TAB, TOGGLE = "kelvora-tab", "kelvora-toggle"
BIT = 3

paths = argparse.Namespace()


def install_node_red(cache):
    """node-red@4 from npm into `cache`, once; returns the path of its start script."""
    red = os.path.join(cache, "node_modules", "node-red", "red.js")
    if not os.path.exists(red):
        os.makedirs(cache, exist_ok=True)
        subprocess.run(["npm", "install", "--prefix", cache, "--no-audit", "--no-fund",
                        "--loglevel=error", f"node-red@{NODE_RED_MAJOR}"],
                       check=True, timeout=INSTALL_SECONDS)
    with open(os.path.join(cache, "node_modules", "node-red", "package.json"),
              encoding="utf-8") as package:
        version = json.load(package)["version"]
    if not version.startswith(NODE_RED_MAJOR + "."):
        raise RuntimeError(f"{cache} holds Node-RED {version}, not {NODE_RED_MAJOR}.x")
    return red


def admin(port, path, data=None):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data,
                                     method="POST" if data is not None else "GET")
    with urllib.request.urlopen(request, timeout=5) as answer:
        return answer.read().decode("utf-8")


def flow_state(port):
    """Bit 3 as the flow remembers it (its flow context), or None."""
    try:
        context = json.loads(admin(port, f"/context/flow/{TAB}"))
    except (OSError, ValueError):
        return None
    # {"STORE": {"bit3": {"msg": "OFF", "format": ...}}}, one member per context store
    for store in context.values():
        entry = store.get("bit3") if isinstance(store, dict) else None
        if isinstance(entry, dict):
            return entry.get("msg")
    return None


def wait(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {seconds} s")
        time.sleep(0.1)


class NodeRedFlow(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="kelvora-node-red-")
        self.broker = kelvora_mqtt.Broker(self.directory)
        self.broker.start()
        self.addCleanup(self.broker.stop)
        self.service = kelvora_mqtt.Service(paths, self.broker.port, self.directory, "bench-a")
        self.service.start()
        self.addCleanup(self.service.stop)
        self.watcher = kelvora_mqtt.Watcher(self.broker.port, ["kelvora/bench-a/#"])
        self.addCleanup(self.watcher.close)
        self.watcher.wait_for(f"kelvora/bench-a/bit/{BIT}", "OFF")

    def start_node_red(self):
        red = install_node_red(paths.node_red_cache)
        user = os.path.join(self.directory, "node-red")
        os.makedirs(user)
        with open(paths.flow, encoding="utf-8") as flow_file:
            flow = json.load(flow_file)
        for node in flow:
            if node["type"] == "mqtt-broker":
                node["broker"], node["port"] = "127.0.0.1", str(self.broker.port)
        with open(os.path.join(user, "flows.json"), "w", encoding="utf-8") as flows:
            json.dump(flow, flows)
        self.port = kelvora_mqtt.free_port()
        with open(os.path.join(user, "settings.js"), "w", encoding="utf-8") as settings:
            settings.write(f"module.exports = {{ uiHost: '127.0.0.1', uiPort: {self.port}, "
                           "flowFile: 'flows.json', credentialSecret: false, "
                           "contextStorage: { default: { module: 'memory' } } };\n")
        self.node_red_log = os.path.join(self.directory, "node-red.log")
        with open(self.node_red_log, "w", encoding="utf-8") as log:
            process = subprocess.Popen(["node", red, "--userDir", user, "--settings",
                                        os.path.join(user, "settings.js")],
                                       stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(kelvora_mqtt._stop, process)  # pylint: disable=protected-access
        self.addCleanup(self.print_log_on_failure)
        wait(lambda: process.poll() is None and flow_state(self.port) == "OFF", START_SECONDS,
             "Node-RED up with the flow, holding bit 3's retained state OFF")

    def print_log_on_failure(self):
        if kelvora_mqtt.failed(self):
            with open(self.node_red_log, encoding="utf-8", errors="replace") as log:
                print(f"Node-RED's log:\n{log.read()}", file=sys.stderr)
            print(f"kelvorad's log:\n{self.service.log_text()}", file=sys.stderr)

    def press_toggle(self):
        admin(self.port, f"/inject/{TOGGLE}", data=b"")

    def test_the_flow_reads_the_state_and_toggles_the_output(self):
        self.start_node_red()
        self.assertEqual(self.service.requests(), [])
        self.press_toggle()
        self.watcher.wait_for(f"kelvora/bench-a/bit/{BIT}", "ON", STEP_SECONDS)
        wait(lambda: flow_state(self.port) == "ON", STEP_SECONDS, "the flow hears bit 3 ON")
        self.assertEqual(self.service.wait_for_requests(1), [(kelvora_mqtt.SET_BIT, BIT)])
        self.assertEqual(json.loads(self.watcher.last["kelvora/bench-a/state"])["value"], 1 << BIT)
        self.press_toggle()
        self.watcher.wait_for(f"kelvora/bench-a/bit/{BIT}", "OFF", STEP_SECONDS)
        wait(lambda: flow_state(self.port) == "OFF", STEP_SECONDS, "the flow hears bit 3 OFF")
        self.assertEqual(self.service.wait_for_requests(2),
                         [(kelvora_mqtt.SET_BIT, BIT), (kelvora_mqtt.RESET_BIT, BIT)])
        self.assertEqual(json.loads(self.watcher.last["kelvora/bench-a/state"])["value"], 0)


def main():
    parser = kelvora_mqtt.service_arguments(argparse.ArgumentParser())
    parser.add_argument("--flow", required=True)
    parser.add_argument("--node-red-cache", required=True)
    kelvora_mqtt.run_tests(paths, parser)


if __name__ == "__main__":
    main()

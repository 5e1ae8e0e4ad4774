#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs labgrid_power_test.py with pytest and --lg-env against a real broker and kelvorad on the
virtual Kelvora. labgrid's driver connects to port 1883 and has no setting for another, so the
run happens in a private network namespace of its own (unshare), where 127.0.0.1:1883 is always
free and nothing of the machine's network is touched. Where no namespace can be made, the run
uses the machine's 1883 if it is free, and is skipped (exit 77) if it is not."""

import argparse
import os
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "python"))
import kelvora_mqtt  # noqa: E402  pylint: disable=wrong-import-position

LABGRID_PORT = 1883
SKIP = 77
IN_NAMESPACE = "KELVORA_PRIVATE_NETWORK"
PYTEST_SECONDS = 120


def port_is_free(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def enter_private_network():
    """Runs this script again inside a user and network namespace; returns its exit code, or
    None when the machine allows no namespace."""
    probe = subprocess.run(["unshare", "--map-root-user", "--net", "true"],
                           capture_output=True, text=True, check=False)
    if probe.returncode != 0:
        print(f"no private network namespace: {probe.stderr.strip()}", file=sys.stderr)
        return None
    environment = dict(os.environ, **{IN_NAMESPACE: "1"})
    return subprocess.run(["unshare", "--map-root-user", "--net", sys.executable] + sys.argv,
                          env=environment, check=False).returncode


def run(arguments):
    if os.environ.get(IN_NAMESPACE):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    if not port_is_free(LABGRID_PORT):
        print(f"SKIP: 127.0.0.1:{LABGRID_PORT} is taken and labgrid's driver cannot use another "
              "port", file=sys.stderr)
        return SKIP
    with tempfile.TemporaryDirectory() as directory, \
            kelvora_mqtt.Broker(directory, LABGRID_PORT, bool(os.environ.get(IN_NAMESPACE))) as broker, \
            kelvora_mqtt.Service(arguments, broker.port, directory, "bench-a") as service:
        watcher = kelvora_mqtt.Watcher(broker.port, ["tele/bench-a/LWT"])
        try:
            watcher.wait_for("tele/bench-a/LWT", "Online")
        except kelvora_mqtt.ServiceError as error:
            print(f"{error}\n{service.log_text()}", file=sys.stderr)
            return 1
        finally:
            watcher.close()
        environment = dict(os.environ, KELVORA_REQUEST_LOG=service.request_log)
        result = subprocess.run(
            [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-v",
             "--lg-env", arguments.environment, os.path.join(HERE, "labgrid_power_test.py")],
            env=environment, timeout=PYTEST_SECONDS, check=False, cwd=directory)
        if result.returncode != 0:
            print(service.log_text(), file=sys.stderr)
        return result.returncode


def main():
    parser = kelvora_mqtt.service_arguments(argparse.ArgumentParser())
    parser.add_argument("--environment", required=True, help="labgrid's environment file")
    arguments = parser.parse_args()
    if not os.environ.get(IN_NAMESPACE):
        code = enter_private_network()
        if code is not None:
            return code
    return run(arguments)


if __name__ == "__main__":
    sys.exit(main())

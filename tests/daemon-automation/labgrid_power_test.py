# SPDX-License-Identifier: MIT
"""labgrid's own TasmotaPowerDriver switches output bit 3 of the Kelvora bench-a through
kelvorad, as a test suite on another machine would: run by labgrid_run.py with --lg-env."""

import json
import os
import time

SET_BIT, RESET_BIT = 2, 3
BIT = 3
DEADLINE_SECONDS = 10


def output_requests():
    """(request, index) of every set-bit and reset-bit request the virtual Kelvora received."""
    found = []
    with open(os.environ["KELVORA_REQUEST_LOG"], encoding="utf-8") as log:
        for line in log:
            if line.endswith("\n"):
                request = json.loads(line)
                if request.get("type") == 0xC0 and request["request"] in (SET_BIT, RESET_BIT):
                    found.append((request["request"], request["index"]))
    return found


def wait_for_request(request):
    deadline = time.monotonic() + DEADLINE_SECONDS
    while request not in output_requests():
        assert time.monotonic() < deadline, f"the device never received {request}"
        time.sleep(0.05)


def wait_for_level(power, level):
    """labgrid's get() answers the last status it heard; ask until it is `level`."""
    deadline = time.monotonic() + DEADLINE_SECONDS
    while power.get() is not level:
        assert time.monotonic() < deadline, f"labgrid never saw the port {level}"
        time.sleep(0.1)


def test_the_driver_switches_the_output_on_and_off(target):
    power = target.get_driver("TasmotaPowerDriver")
    assert power.get() is False, "the output starts off"
    power.on()
    wait_for_request((SET_BIT, BIT))
    wait_for_level(power, True)
    power.off()
    wait_for_request((RESET_BIT, BIT))
    wait_for_level(power, False)
    assert output_requests() == [(SET_BIT, BIT), (RESET_BIT, BIT)], "only bit 3, once each"

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A lab of many benches, measured: N services, each kelvorad on its own virtual Kelvora under its
own launcher, on one mosquitto, or on an edge of bridged mosquittos (two edges bridged to a centre
with `topic kelvora/# both 1`, the services on one edge, the driver on the other, so that every
command and answer crosses all three). One C client (bench/ManyBenchesDriver.c, libmosquitto with
TCP_NODELAY, no thread, no sleep) drives every bench at once, closed loop: a bench gets its next
command (bit 0 toggled, QoS 0) as soon as its bit/0 topic has told of the last one. Printed for
each N and each layout, with the brokers free and each pinned to a CPU of its own (of those the run
may use; where there are fewer CPUs than brokers, they share them in turn):
- the commands per second,
- every broker's CPU time per second (from /proc/PID/stat) and per command, and the driver's, which
  shows that the driver is not the limit,
- the latency from publishing a command to receiving its bit/0 change, p50 and p99, with the
  spread of the per-second medians.
Every service has a prefix of its own under kelvora/ (kelvora/host-NNN) and the brokers set
set_tcp_nodelay, as docs/scaling.md advises. Figures explain; no goal is asserted."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support", "python"))
import kelvora_mqtt  # noqa: E402  pylint: disable=wrong-import-position

TICKS = os.sysconf("SC_CLK_TCK")
# Far above a run's warm-up and window: a driver that hangs ends the measurement.
DRIVER_SLACK_SECONDS = 60


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def start_broker(directory, bridge_to=None):
    """mosquitto on a free loopback port that sends at once; bridged to `bridge_to` if given."""
    broker = kelvora_mqtt.Broker(directory)
    with open(broker.config, "a", encoding="utf-8") as config:
        config.write("set_tcp_nodelay true\n")
        if bridge_to is not None:
            config.write(f"connection edge-{broker.port}\n"
                         f"address 127.0.0.1:{bridge_to.port}\n"
                         f"remote_clientid edge-{broker.port}\n"
                         "cleansession true\n"
                         "topic kelvora/# both 1\n")
    broker.start()
    return broker


def name_of(number):
    return f"bench-{number:03d}"


def prefix_of(number):
    """A prefix per computer, under the topic tree that the bridges carry."""
    return f"kelvora/host-{number:03d}"


def drive(arguments, port, benches, brokers):
    """Runs the driver; its figures and every broker's CPU seconds over its window."""
    command = [arguments.driver, str(port), str(arguments.warm_up), str(arguments.seconds),
               *[f"{prefix_of(number)}/{name_of(number)}" for number in range(1, benches + 1)]]
    with subprocess.Popen(command, stdout=subprocess.PIPE, text=True) as driver:
        cpu = {}
        try:
            for marker in ("window start", "window end"):
                line = driver.stdout.readline().strip()
                if line != marker:
                    raise kelvora_mqtt.ServiceError(f"the driver said {line!r}, not {marker!r}")
                cpu[marker] = {role: cpu_seconds(broker.process.pid)
                               for role, broker in brokers.items()}
                cpu[marker]["driver"] = cpu_seconds(driver.pid)
            result = driver.stdout.readline().split()
            driver.wait(timeout=DRIVER_SLACK_SECONDS)
        finally:
            if driver.poll() is None:
                driver.kill()
                driver.wait()
        if driver.returncode != 0 or len(result) != 13:
            raise kelvora_mqtt.ServiceError(f"the driver ended with {driver.returncode}")
    figures = dict(zip(result[0:8:2], result[1:8:2]))
    figures["second-medians"] = result[9:13]
    used = {role: cpu["window end"][role] - cpu["window start"][role] for role in cpu["window end"]}
    return figures, used


def run(arguments, benches, bridged, pinned):
    directory = tempfile.mkdtemp(prefix="kelvora-bench-lab-")
    brokers = {}
    services = []
    placement = "brokers free"
    try:
        if bridged:
            brokers["centre"] = start_broker(directory)
            brokers["services' edge"] = start_broker(directory, brokers["centre"])
            brokers["driver's edge"] = start_broker(directory, brokers["centre"])
            service_broker, driver_broker = brokers["services' edge"], brokers["driver's edge"]
        else:
            brokers["broker"] = service_broker = driver_broker = start_broker(directory)
        if pinned:
            # Each on a CPU of its own among those this run may use (taskset -c 0,1 gives two).
            allowed = sorted(os.sched_getaffinity(0))
            cpus = [allowed[at % len(allowed)] for at in range(len(brokers))]
            for cpu, broker in zip(cpus, brokers.values()):
                subprocess.run(["taskset", "-p", "-c", str(cpu), str(broker.process.pid)],
                               check=True, stdout=subprocess.DEVNULL)
            placement = f"{'broker' if len(cpus) == 1 else 'brokers'} pinned to CPU " + \
                ", ".join(str(cpu) for cpu in cpus)
        for number in range(1, benches + 1):
            service = kelvora_mqtt.Service(arguments, service_broker.port, directory,
                                           name_of(number), prefix=prefix_of(number),
                                           service_options="status-interval-ms = 0\n"
                                                           "log-level = warning\n")
            service.start()
            services.append(service)
        # Online as the driver's broker tells it: through the bridges when there are bridges.
        watcher = kelvora_mqtt.Watcher(driver_broker.port, ["kelvora/+/+/availability"])
        watcher.wait_until(lambda last: all(last.get(service.topic("availability")) == "online"
                                            for service in services), 120, "every bench online")
        watcher.close()
        figures, used = drive(arguments, driver_broker.port, benches, brokers)
        seconds = float(figures["seconds"])
        commands = int(figures["commands"])
        low, middle, high, count = figures["second-medians"]
        label = (f"{benches} benches, {'bridged (2 edges, 1 centre)' if bridged else 'one broker'}"
                 f", {placement}")
        print(f"{label}: commands/s: {commands / seconds:.0f}")
        for role, cpu in used.items():
            print(f"{label}: {role} CPU: {cpu / seconds * 100:.1f} % of a core, "
                  f"{cpu / commands * 1e6:.1f} us per command")
        print(f"{label}: latency command to state: p50 {float(figures['p50']):.2f} ms, "
              f"p99 {float(figures['p99']):.2f} ms  (per-second medians: min {float(low):.2f}, "
              f"median {float(middle):.2f}, max {float(high):.2f} ms over {count} s)")
        sys.stdout.flush()
    finally:
        for service in services:  # all at once, then each waited for
            if service.running():
                os.killpg(service.process.pid, signal.SIGTERM)
        for service in services:
            service.stop()
        for broker in brokers.values():
            broker.stop()
        shutil.rmtree(directory, ignore_errors=True)


def main():
    parser = kelvora_mqtt.service_arguments(argparse.ArgumentParser())
    parser.add_argument("--driver", required=True, help="bench_many_benches_driver")
    parser.add_argument("--benches", default="20,100",
                        help="comma-separated numbers of services")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--warm-up", type=float, default=2)
    arguments = parser.parse_args()
    print(f"many benches on one broker and on bridged brokers ({os.cpu_count()} CPUs, load "
          f"average {os.getloadavg()[0]:.2f}); one C client drives every bench, closed loop", flush=True)
    try:
        for benches in (int(n) for n in arguments.benches.split(",")):
            # One broker and bridged brokers side by side, free and pinned.
            for bridged, pinned in ((False, False), (True, False), (False, True), (True, True)):
                run(arguments, benches, bridged, pinned)
    except (kelvora_mqtt.ServiceError, OSError, subprocess.CalledProcessError,
            subprocess.TimeoutExpired) as error:
        print(f"many_benches: could not measure: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

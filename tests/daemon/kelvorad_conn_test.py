#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kelvorad's connection and start on real parts: retained commands on a broker that keeps its
store across restarts, the signals (SIGHUP reloads, SIGQUIT stops), a broker that hangs
(SIGSTOP), the files a configuration names, the system's certificate store, and refusals that
others can make it write. A mosquitto started here on a loopback port, the virtual Kelvora
under the launcher, paho and mosquitto's own clients. Every wait has a deadline."""

import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

from kelvorad_fixture import (GET_STATUS, RESET_BIT, SET_BIT, WAIT, Broker, Fixture, Service,
                              main, paths, wait_until)
from kelvorad_test import broker_certificates

NAME = "kelvora-1-1"
# The aliases of a Kelvora without a configured name carry the service's client ID.
ALIAS = f"test-service.{NAME}"
QUIET = "[service]\nstatus-interval-ms = 0\n"
DEFAULT_CONFIG = "/etc/kelvora/kelvorad.conf"


def changes(requests):
    """The Set bit and Reset bit requests among `requests`."""
    return [r for r in requests if r[0] in (SET_BIT, RESET_BIT)]


def publish_retained(client, topic, payload):
    client.client.publish(topic, payload, qos=1, retain=True).wait_for_publish(timeout=WAIT)


class RetainedCommands(Fixture):
    def setUp(self):
        super().setUp()
        # A broker that keeps its retained messages across restarts, as Debian's does.
        self.broker.kill()
        store = tempfile.mkdtemp(prefix="store-", dir=self.directory)
        self.broker = Broker(self.directory, keep_user=True,
                             extra=f"persistence true\npersistence_location {store}/\n")
        self.addCleanup(self.broker.kill)
        self.broker.start()

    def live_command_works(self, service, bit, start=0):
        """Sends bit/BIT/set ON until it is carried out (after the first `start` changes): the
        service has subscribed again, and the broker has handed over its store before this
        command."""
        client = self.client()
        def carried_out():
            return (SET_BIT, 0, bit) in changes(service.requests())[start:]
        for _ in range(int(WAIT / 0.5)):
            client.publish(f"kelvora/{NAME}/bit/{bit}/set", "ON")
            if wait_quietly(carried_out, 0.5):
                return client
        return self.fail(f"bit/{bit}/set ON was never carried out: {service.requests()[-6:]}")

    def test_a_retained_command_is_carried_out_once_and_never_again(self):
        service, client = self.started(QUIET)
        # Sent live, a command with the retain flag is carried out like any other.
        publish_retained(client, f"kelvora/{NAME}/bit/0/set", "ON")
        client.wait_for(f"kelvora/{NAME}/bit/0", "ON")
        publish_retained(client, f"cmnd/{ALIAS}/POWER2", "TOGGLE")
        client.wait_for(f"kelvora/{NAME}/bit/1", "ON")
        client.publish(f"kelvora/{NAME}/bit/0/set", "OFF")
        self.assertState(client, NAME, 2)
        before = len(changes(service.requests()))

        # Two reconnects: the broker restarted, its store kept.
        for reconnect in (1, 2):
            with self.subTest(reconnect=reconnect):
                self.broker.stop()
                self.broker.start()
                wait_until(lambda n=reconnect: service.log().count("connected to the broker")
                           > n, what="the reconnect")
                live = self.live_command_works(service, 7, before)
                sent = changes(service.requests())[before:]
                self.assertEqual(set(sent), {(SET_BIT, 0, 7)})
                before = len(changes(service.requests()))
                live.publish(f"kelvora/{NAME}/bit/7/set", "OFF")
                service.requests_when(lambda s: changes(s)[-1:] == [(RESET_BIT, 0, 7)])
                before += 1
        log = service.log()
        for topic in (f"kelvora/{NAME}/bit/0/set", f"cmnd/{ALIAS}/POWER2"):
            with self.subTest(topic=topic):
                # Once per topic, with the way to clear it.
                self.assertEqual(log.count(f"mosquitto_pub -r -n -t '{topic}'"), 1, log)
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [2])

        # A new start of the service on a new Kelvora (outputs 0): the store changes nothing.
        again = self.start(QUIET)
        self.live_command_works(again, 7)
        self.assertEqual(set(changes(again.requests())), {(SET_BIT, 0, 7)})
        self.assertIn(f"ignored the retained command on kelvora/{NAME}/bit/0/set", again.log())
        self.assertEqual(again.stop(), 0)
        self.assertEqual(again.final_outputs(), [128])


class Signals(Fixture):
    def write(self, service, text):
        with open(service.config, "w", encoding="utf-8") as file:
            file.write("[broker]\nclient-id = test-service\n" + text)

    def test_sighup_takes_what_it_can_and_keeps_the_rest(self):
        service, client = self.started(QUIET + "[safe-state]\non-stop = keep\n")
        client.publish(f"kelvora/{NAME}/set", '{"value": 5}')
        self.assertState(client, NAME, 5)

        # on-stop changes now; the prefix at the next start, and the log says so.
        self.write(service, "[service]\nstatus-interval-ms = 0\nprefix = other\n"
                            "[safe-state]\non-stop = 0x21\n")
        os.kill(service.pid, signal.SIGHUP)
        wait_until(lambda: "configuration reloaded: [safe-state] on-stop" in service.log(),
                   what="the reload")
        self.assertIn("reload: [service] prefix changed in the file; it takes effect at the "
                      "next start", service.log())

        # A bad file is refused with its line, and the running configuration stays.
        self.write(service, "[safe-state]\non-stop = 300\n")
        os.kill(service.pid, signal.SIGHUP)
        wait_until(lambda: f"{service.config}:4: on-stop: '300' is neither keep" in service.log(),
                   what="the refused reload")
        self.assertIn("; the running configuration stays", service.log())
        client.publish(f"kelvora/{NAME}/bit/1/set", "ON")
        self.assertState(client, NAME, 7)
        self.assertEqual(service.stop(), 0)
        self.assertEqual(service.final_outputs(), [0x21])

    def test_sigterm_sigint_and_sigquit_stop_it_cleanly(self):
        for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=stop.name):
                service, client = self.started(QUIET + "[safe-state]\non-stop = 0x42\n")
                client.publish(f"kelvora/{NAME}/set", '{"value": 1}')
                self.assertState(client, NAME, 1)
                client.clear()
                os.kill(service.pid, stop)
                self.assertEqual(service.process.wait(timeout=WAIT), 0)
                self.assertEqual(service.final_outputs(), [0x42])
                client.wait_for("kelvora/kelvorad/test-service/availability", "offline")
                self.assertIn("info: stopped", service.log())


class HungBroker(Fixture):
    def test_the_broker_lost_safe_state_comes_on_time_when_the_broker_hangs(self):
        after_ms = 8000
        config = (QUIET + "[safe-state]\non-broker-lost = 0x10\n"
                  f"broker-lost-after-ms = {after_ms}\n")
        service, client = self.started(config)
        self.addCleanup(self.resume_broker)
        client.publish(f"kelvora/{NAME}/set", '{"value": 3}')
        self.assertState(client, NAME, 3)
        # The service's last packet from the broker came before this moment.
        heard = time.monotonic()
        os.kill(self.broker.process.pid, signal.SIGSTOP)
        # The default keep-alive (30 s) would notice it after a minute; the service pings
        # often enough that it is noticed within the allowance.
        said = "safe state 16 on broker lost"
        wait_until(lambda: said in service.log(), seconds=after_ms / 1000 + 10, what=said)
        taken = time.monotonic() - heard
        self.assertIn("keepalive 6 s instead of 30 s", service.log())
        self.assertGreaterEqual(taken, after_ms / 1000 - 0.5)
        self.assertLess(taken, after_ms / 1000 + 3, service.log())
        self.resume_broker()
        self.assertEqual(service.stop(), 0)

    def resume_broker(self):
        if self.broker.process.poll() is None:
            os.kill(self.broker.process.pid, signal.SIGCONT)


class Refusals(Fixture):
    def test_a_long_topic_level_is_echoed_in_part(self):
        service, client = self.started(QUIET)
        level = "\u00e9" * 30000  # 60,000 bytes of two-byte characters
        client.publish(f"kelvora/{NAME}/bit/{level}/set", "ON")
        error = client.wait_for(f"kelvora/{NAME}/error")
        self.assertLess(len(error.encode()), 1024)
        answer = json.loads(error)
        topic_bytes = len(f"kelvora/{NAME}/bit/{level}/set".encode())
        self.assertTrue(answer["topic"].endswith(f"\u2026({topic_bytes} bytes)"), answer)
        self.assertTrue(answer["command"].endswith(f"\u2026({topic_bytes - 20} bytes)"), answer)
        line = [x for x in service.log().splitlines() if "no such command" in x]
        self.assertEqual(len(line), 1)
        self.assertLess(len(line[0].encode()), 1024)
        self.assertEqual(service.stop(), 0)

    def test_a_flood_of_refusals_is_answered_whole_and_logged_in_part(self):
        service, client = self.started(QUIET)
        count = 2000
        sent = [client.client.publish(f"kelvora/{NAME}/bit/9/set", "ON", qos=1)
                for _ in range(count)]
        for message in sent:
            message.wait_for_publish(timeout=WAIT)
        # The error topic answers every one.
        wait_until(lambda: len(client.on(f"kelvora/{NAME}/error")) >= count,
                   what="an error for each refusal")
        summary = re.compile(r"info: (\d+) more refused commands were left out of the log in the "
                             r"last 10 s")
        found = wait_until(lambda: summary.search(service.log()), what="the summary line")
        logged = service.log().count("bit/9/set failed: no such command")
        self.assertLessEqual(logged, 10)
        self.assertEqual(logged + int(found.group(1)), count)
        self.assertEqual(len(client.on(f"kelvora/{NAME}/error")), count)
        self.assertEqual(service.stop(), 0)


class StartAndFiles(Fixture):
    def run_kelvorad(self, config, *arguments, env=None):
        path = os.path.join(self.directory, "k.conf")
        with open(path, "w", encoding="utf-8") as file:
            file.write(config)
        done = subprocess.run([paths.kelvorad, "--config", path, *arguments], capture_output=True,
                              text=True, timeout=WAIT, env=env)
        return done.returncode, done.stderr.replace(path, "CONF")

    def file(self, name, text="x\n", mode=0o600):
        path = os.path.join(self.directory, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        os.chmod(path, mode)
        return path

    def test_every_file_the_run_opens_is_opened_first(self):
        ca, cert, key = self.file("ca.pem"), self.file("cert.pem"), self.file("key.pem")
        secret = self.file("secret", "placeholder\n")
        missing = os.path.join(self.directory, "missing")
        empty = self.file("empty", "")

        def config(ca=ca, cert=cert, key=key, secret=secret):
            return (f"[broker]\ntls = true\nca-file = {ca}\ncert-file = {cert}\nkey-file = {key}\n"
                    f"username = bench\npassword-file = {secret}\n")
        cases = [
            ("ca-file", config(ca=missing), f"cannot read the ca-file {missing}: No such file"),
            ("cert-file", config(cert=missing), f"cannot read the cert-file {missing}: No such"),
            ("key-file", config(key=missing), f"cannot read the key-file {missing}: No such file"),
            ("password-file", config(secret=missing),
             f"cannot read the password file {missing}: No such file"),
            ("empty password", config(secret=empty), f"the password file {empty} holds no"),
        ]
        for what, text, said in cases:
            for arguments in (("--check-config",), ("--broker", "127.0.0.1:9")):
                with self.subTest(what, arguments=arguments):
                    code, err = self.run_kelvorad(text, *arguments)
                    self.assertEqual(code, 2, err)
                    self.assertIn(said, err)
                    self.assertNotIn("placeholder", err)
        self.assertEqual(self.run_kelvorad(config(), "--check-config"), (0, "kelvorad: CONF: ok\n"))
        # An empty file is a configuration: the defaults.
        self.assertEqual(self.run_kelvorad("", "--check-config"), (0, "kelvorad: CONF: ok\n"))

    def test_a_password_file_that_others_can_read_gets_a_warning(self):
        for mode, warned in ((0o600, False), (0o640, False), (0o644, True)):
            with self.subTest(mode=oct(mode)):
                secret = self.file("secret", "placeholder\n", mode)
                code, err = self.run_kelvorad(
                    f"[broker]\nusername = bench\npassword-file = {secret}\n", "--check-config")
                self.assertEqual(code, 0, err)
                self.assertEqual(f"warning: the password file {secret} can be read by every "
                                 "user" in err, warned, err)

    def test_without_config_a_missing_default_file_means_the_defaults(self):
        if os.path.exists(DEFAULT_CONFIG):
            self.skipTest(f"{DEFAULT_CONFIG} exists on this computer")
        done = subprocess.run([paths.kelvorad, "--check-config"], capture_output=True, text=True,
                              timeout=WAIT)
        self.assertEqual((done.returncode, done.stderr),
                         (0, f"kelvorad: {DEFAULT_CONFIG}: missing, the defaults apply: ok\n"))
        # Named with --config, it must exist.
        done = subprocess.run([paths.kelvorad, "--config", DEFAULT_CONFIG, "--check-config"],
                              capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(done.returncode, 2, done.stderr)
        # The service runs on the defaults, with --broker, and says so once.
        log = os.path.join(self.directory, "err")
        with open(log, "w", encoding="utf-8") as err:
            process = subprocess.Popen([paths.kelvorad, "--broker", f"127.0.0.1:{self.broker.port}"],
                                       stderr=err)
        try:
            wait_until(lambda: "connected to the broker" in read(log), what="the connect")
        finally:
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=WAIT), 0)
        self.assertEqual(read(log).count("the defaults apply"), 1, read(log))

    def test_the_process_cannot_be_dumped(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to start the service as another user")
        # Files in /proc/PID of a process that cannot be dumped belong to root, whoever runs it.
        os.chmod(self.directory, 0o755)
        config = self.file("k.conf", "[broker]\nhost = 127.0.0.1\nport = 9\n", 0o644)
        nobody = 65534
        process = subprocess.Popen(["setpriv", f"--reuid={nobody}", f"--regid={nobody}",
                                    "--clear-groups", paths.kelvorad, "--config", config],
                                   stderr=subprocess.PIPE, text=True)
        try:
            process.stderr.readline()  # the service has started
            self.assertEqual(os.stat(f"/proc/{process.pid}/status").st_uid, 0)
            with open(f"/proc/{process.pid}/status", encoding="utf-8") as status:
                self.assertIn(f"Uid:\t{nobody}", status.read())
        finally:
            process.send_signal(signal.SIGTERM)
            process.communicate(timeout=WAIT)
        self.assertEqual(process.returncode, 0)


class SystemCertificates(Fixture):
    def setUp(self):
        super().setUp()
        self.files = broker_certificates(self.directory)
        f = self.files
        self.tls_broker = Broker(self.directory, extra=(
            f"cafile {f['ca.crt']}\ncertfile {f['server.crt']}\nkeyfile {f['server.key']}\n"
            "require_certificate true\nuse_identity_as_username false\nallow_anonymous true\n"))
        self.addCleanup(self.tls_broker.kill)
        self.tls_broker.start()

    def test_tls_without_a_ca_file_uses_the_systems_store(self):
        # With a client certificate too, which the library takes only beside a CA.
        config = ("[broker]\ntls = true\nreconnect-min-ms = 100\nreconnect-max-ms = 200\n"
                  f"cert-file = {self.files['client.crt']}\nkey-file = {self.files['client.key']}\n")
        # OpenSSL's default store, as the system's: first without the test CA, then with it
        # (OpenSSL reads SSL_CERT_FILE for its default file).
        service = Service(self.directory, self.tls_broker.port, config)
        self.services.append(service)
        wait_until(lambda: "certificate verify failed" in service.log(), what="the refusal")
        self.assertEqual(service.stop(), 0)
        self.assertNotIn("connected to the broker", service.log())

        os.environ["SSL_CERT_FILE"] = self.files["ca.crt"]
        self.addCleanup(os.environ.pop, "SSL_CERT_FILE", None)
        watcher = self.client(self.tls_broker.port, ca_certs=self.files["ca.crt"],
                              certfile=self.files["client.crt"], keyfile=self.files["client.key"])
        service = Service(self.directory, self.tls_broker.port, config)
        self.services.append(service)
        watcher.wait_for(f"kelvora/{NAME}/availability", "online")
        watcher.publish(f"kelvora/{NAME}/bit/2/set", "ON")
        watcher.wait_for(f"kelvora/{NAME}/bit/2", "ON")
        self.assertEqual(service.stop(), 0)


def wait_quietly(condition, seconds):
    """True once condition() holds within `seconds`, else False."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return False


def read(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read()


if __name__ == "__main__":
    main()

// SPDX-License-Identifier: MIT
// The MQTT yardstick of the service benchmark: libmosquitto alone, answering a bit command the
// way kelvorad does, with no device and no logic of the service's: it takes
// kelvora/NAME/bit/N/set (ON or OFF) and publishes the same four messages, of the same sizes
// (kelvora/NAME/state, kelvora/NAME/bit/N, stat/NAME/POWERn, stat/NAME/RESULT), driven as
// kelvorad drives the library: its own poll loop, a burst of messages read before the answers
// are written, the answers corked into one segment. What it costs per command is what the
// library and the kernel's loopback cost on their own, under the same preload.
// Says kelvora/NAME/availability online once subscribed; ends on SIGTERM with exit code 0.
//   bench_bare_mqtt_responder PORT NAME
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mosquitto.h>

enum { BurstMessages = 32, KeepAliveSeconds = 60, TopicSize = 128, PayloadSize = 64 };

struct Responder {
    const char* name;
    unsigned value;
    unsigned long long received;
    int failed;
};

static void Publish(struct mosquitto* client, struct Responder* self, const char* topic,
                    const char* payload, int retain) {
    if (mosquitto_publish(client, NULL, topic, (int)strlen(payload), payload, 0, retain) !=
        MOSQ_ERR_SUCCESS)
        self->failed = 1;
}

static void Answer(struct mosquitto* client, void* owner, const struct mosquitto_message* message) {
    struct Responder* self = owner;
    ++self->received;
    // kelvora/NAME/bit/N/set: the N is the fifth character from the end.
    const size_t length = strlen(message->topic);
    if (length < 6 || message->topic[length - 5] < '0' || message->topic[length - 5] > '7') return;
    const int bit = message->topic[length - 5] - '0';
    const int on = message->payloadlen == 2 && memcmp(message->payload, "ON", 2) == 0;
    self->value = on ? (self->value | (1U << bit)) : (self->value & ~(1U << bit));
    char bits[9];
    for (int at = 0; at < 8; ++at)
        bits[at] = (self->value & (0x80U >> at)) != 0 ? '1' : '0';
    bits[8] = '\0';
    char topic[TopicSize];
    char payload[PayloadSize];
    snprintf(topic, sizeof topic, "kelvora/%s/state", self->name);
    snprintf(payload, sizeof payload, "{\"value\": %u, \"bits\": \"%s\"}", self->value, bits);
    Publish(client, self, topic, payload, 1);
    snprintf(topic, sizeof topic, "kelvora/%s/bit/%d", self->name, bit);
    Publish(client, self, topic, on ? "ON" : "OFF", 1);
    snprintf(topic, sizeof topic, "stat/%s/POWER%d", self->name, bit + 1);
    Publish(client, self, topic, on ? "ON" : "OFF", 0);
    snprintf(topic, sizeof topic, "stat/%s/RESULT", self->name);
    snprintf(payload, sizeof payload, "{\"POWER%d\":\"%s\"}", bit + 1, on ? "ON" : "OFF");
    Publish(client, self, topic, payload, 0);
}

static void Cork(struct mosquitto* client, int on) {
    (void)setsockopt(mosquitto_socket(client), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

static int Fail(const char* what, int result) {
    fprintf(stderr, "bare_mqtt_responder: %s: %s\n", what,
            result == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(result));
    return 1;
}

int main(int argc, char* argv[]) {
    if (argc != 3) {
        fputs("usage: bench_bare_mqtt_responder PORT NAME\n", stderr);
        return 2;
    }
    struct Responder self = {argv[2], 0, 0, 0};
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, NULL);
    const int signals = signalfd(-1, &stop, SFD_CLOEXEC);
    mosquitto_lib_init();
    struct mosquitto* client = mosquitto_new(NULL, 1, &self);
    if (!client || signals < 0) return Fail("set-up", MOSQ_ERR_ERRNO);
    mosquitto_message_callback_set(client, Answer);
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    int result = mosquitto_connect(client, "127.0.0.1", atoi(argv[1]), KeepAliveSeconds);
    if (result != MOSQ_ERR_SUCCESS) return Fail("connect", result);
    char filter[TopicSize];
    snprintf(filter, sizeof filter, "kelvora/%s/bit/+/set", self.name);
    mosquitto_subscribe(client, NULL, filter, 0);
    char topic[TopicSize];
    snprintf(topic, sizeof topic, "kelvora/%s/availability", self.name);
    Publish(client, &self, topic, "online", 0);
    while (!self.failed) {
        struct pollfd watched[2] = {
            {signals, POLLIN, 0},
            {mosquitto_socket(client),
             (short)(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0}};
        if (poll(watched, 2, 1000) < 0 && errno != EINTR) return Fail("poll", MOSQ_ERR_ERRNO);
        if (watched[0].revents & POLLIN) break;
        if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            for (int packet = 0; packet < BurstMessages; ++packet) {
                const unsigned long long before = self.received;
                result = mosquitto_loop_read(client, 1);
                if (result != MOSQ_ERR_SUCCESS) return Fail("read", result);
                if (self.received == before) break;
            }
        }
        if (mosquitto_want_write(client)) {
            Cork(client, 1);
            result = mosquitto_loop_write(client, 1);
            Cork(client, 0);
            if (result != MOSQ_ERR_SUCCESS) return Fail("write", result);
        }
        mosquitto_loop_misc(client);
    }
    if (self.failed) {
        fputs("bare_mqtt_responder: an answer could not be published\n", stderr);
        return 1;
    }
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}

// SPDX-License-Identifier: MIT
// The floor of the service's CPU per command: a plain TCP socket that takes a command in one recv
// and answers it with the four messages that kelvorad sends for a bit command, as the MQTT
// packets that carry them (kelvora/NAME/state, kelvora/NAME/bit/3, stat/NAME/POWER4,
// stat/NAME/RESULT), each in its own send, corked into one segment as the service corks them. No
// MQTT library, no broker, no poll: what the kernel's loopback costs a process for one command
// and its answers, below which no MQTT client can go.
// Listens on a free loopback port and prints "PORT COMMAND_BYTES ANSWER_BYTES"; takes one
// connection, reads COMMAND_BYTES per command and writes ANSWER_BYTES, until the peer closes.
//   bench_bare_socket_responder NAME
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { Answers = 4, PacketSize = 160, TextSize = 128 };

struct Packet {
    unsigned char bytes[PacketSize];
    size_t size;
};

// A QoS 0 PUBLISH packet of TOPIC and PAYLOAD, as an MQTT client sends it (both under 128
// bytes, so the remaining length takes one byte).
static void MakePublish(struct Packet* packet, const char* topic, const char* payload, int retain) {
    const size_t topicLength = strlen(topic);
    const size_t payloadLength = strlen(payload);
    packet->bytes[0] = (unsigned char)(0x30 | (retain ? 1 : 0));
    packet->bytes[1] = (unsigned char)(2 + topicLength + payloadLength);
    packet->bytes[2] = (unsigned char)(topicLength >> 8);
    packet->bytes[3] = (unsigned char)(topicLength & 0xFF);
    memcpy(packet->bytes + 4, topic, topicLength);
    memcpy(packet->bytes + 4 + topicLength, payload, payloadLength);
    packet->size = 4 + topicLength + payloadLength;
}

static int Fail(const char* what) {
    fprintf(stderr, "bare_socket_responder: %s: %s\n", what, strerror(errno));
    return 1;
}

int main(int argc, char* argv[]) {
    if (argc != 2 || strlen(argv[1]) > 64) {
        fputs("usage: bench_bare_socket_responder NAME\n", stderr);
        return 2;
    }
    const char* name = argv[1];
    char topic[TextSize];
    struct Packet command;
    struct Packet answers[Answers];
    snprintf(topic, sizeof topic, "kelvora/%s/bit/3/set", name);
    MakePublish(&command, topic, "ON", 0);
    snprintf(topic, sizeof topic, "kelvora/%s/state", name);
    MakePublish(&answers[0], topic, "{\"value\": 8, \"bits\": \"00001000\"}", 1);
    snprintf(topic, sizeof topic, "kelvora/%s/bit/3", name);
    MakePublish(&answers[1], topic, "ON", 1);
    snprintf(topic, sizeof topic, "stat/%s/POWER4", name);
    MakePublish(&answers[2], topic, "ON", 0);
    snprintf(topic, sizeof topic, "stat/%s/RESULT", name);
    MakePublish(&answers[3], topic, "{\"POWER4\":\"ON\"}", 0);
    size_t answerBytes = 0;
    for (int at = 0; at < Answers; ++at)
        answerBytes += answers[at].size;

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, length) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, (struct sockaddr*)&address, &length) != 0)
        return Fail("listen");
    printf("%d %zu %zu\n", ntohs(address.sin_port), command.size, answerBytes);
    fflush(stdout);
    const int peer = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (peer < 0) return Fail("accept");
    close(listener);
    const int on = 1;
    const int off = 0;
    // As MQTT clients (libmosquitto with MOSQ_OPT_TCP_NODELAY) set it.
    (void)setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    unsigned char received[PacketSize];
    for (;;) {
        const ssize_t got = recv(peer, received, command.size, MSG_WAITALL);
        if (got == 0) break;
        if (got != (ssize_t)command.size) return Fail("recv");
        (void)setsockopt(peer, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
        for (int at = 0; at < Answers; ++at) {
            if (send(peer, answers[at].bytes, answers[at].size, MSG_NOSIGNAL) !=
                (ssize_t)answers[at].size)
                return Fail("send");
        }
        (void)setsockopt(peer, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    }
    close(peer);
    return 0;
}

// SPDX-License-Identifier: MIT
// The driver of the many-benches benchmark (bench/many_benches.py): one MQTT client that keeps
// every bench busy, closed loop: a bench gets its next command (bit 0 toggled, QoS 0) as soon as
// its bit/0 topic has told of the last one. libmosquitto on its own poll loop, TCP_NODELAY on
// (libmosquitto leaves Nagle's algorithm on unless asked), every message read in a burst before
// the commands that they release are written; no thread, no sleep: a driver that is not the
// limit of what it measures.
//   bench_many_benches_driver PORT WARM_UP_SECONDS SECONDS PREFIX/NAME...
// Prints "window start" when the measured window begins and "window end" when it ends (so that
// the caller can read the brokers' CPU time at both), then
//   commands N seconds S p50 MS p99 MS second-medians MIN MEDIAN MAX COUNT
// with the latency in milliseconds from a command's publish to its bit/0 message, and the spread
// of the per-second medians. Exit code 1 when it could not measure.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mosquitto.h>

enum { KeepAliveSeconds = 60, BurstPackets = 256, TopicSize = 160, MaxBenches = 1000 };

struct Bench {
    char command[TopicSize];  // PREFIX/NAME/bit/0/set
    char answer[TopicSize];   // PREFIX/NAME/bit/0
    int on;
    double sentAt;
};

struct Latencies {
    double* at;       // when each answer arrived
    double* seconds;  // its latency
    size_t count;
    size_t capacity;
};

struct Driver {
    struct Bench* benches;
    int count;
    int subscribed;
    int running;
    int failed;
    unsigned long long received;
    double windowStart;
    double windowEnd;
    struct Latencies latencies;
};

static double Now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void Send(struct mosquitto* client, struct Driver* self, struct Bench* bench) {
    bench->on = !bench->on;
    bench->sentAt = Now();
    const char* payload = bench->on ? "ON" : "OFF";
    if (mosquitto_publish(client, NULL, bench->command, (int)strlen(payload), payload, 0, 0) !=
        MOSQ_ERR_SUCCESS)
        self->failed = 1;
}

static void Keep(struct Driver* self, double at, double seconds) {
    struct Latencies* kept = &self->latencies;
    if (kept->count == kept->capacity) {
        const size_t capacity = kept->capacity ? kept->capacity * 2 : 65536;
        double* moreAt = realloc(kept->at, capacity * sizeof *moreAt);
        if (moreAt) kept->at = moreAt;
        double* moreSeconds = realloc(kept->seconds, capacity * sizeof *moreSeconds);
        if (moreSeconds) kept->seconds = moreSeconds;
        if (!moreAt || !moreSeconds) {
            self->failed = 1;
            return;
        }
        kept->capacity = capacity;
    }
    kept->at[kept->count] = at;
    kept->seconds[kept->count] = seconds;
    ++kept->count;
}

static void Arrived(struct mosquitto* client, void* owner,
                    const struct mosquitto_message* message) {
    struct Driver* self = owner;
    ++self->received;
    if (message->retain || !self->running) return;
    for (int at = 0; at < self->count; ++at) {
        struct Bench* bench = &self->benches[at];
        if (strcmp(message->topic, bench->answer) != 0) continue;
        const char* wanted = bench->on ? "ON" : "OFF";
        if (message->payloadlen != (int)strlen(wanted) ||
            memcmp(message->payload, wanted, strlen(wanted)) != 0)
            return;
        const double now = Now();
        Keep(self, now, now - bench->sentAt);
        Send(client, self, bench);
        return;
    }
}

static void Subscribed(struct mosquitto* client, void* owner, int mid, int count,
                       const int* granted) {
    (void)client;
    (void)mid;
    (void)count;
    (void)granted;
    ++((struct Driver*)owner)->subscribed;
}

// Reads what has arrived, writes what is queued: one turn of the loop.
static int Turn(struct mosquitto* client, struct Driver* self, int timeoutMs) {
    struct pollfd watched = {mosquitto_socket(client),
                             (short)(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0};
    if (poll(&watched, 1, timeoutMs) < 0 && errno != EINTR) return MOSQ_ERR_ERRNO;
    if (watched.revents & (POLLIN | POLLHUP | POLLERR)) {
        for (int packet = 0; packet < BurstPackets; ++packet) {
            const unsigned long long before = self->received;
            const int result = mosquitto_loop_read(client, 1);
            if (result != MOSQ_ERR_SUCCESS) return result;
            if (self->received == before) break;
        }
    }
    if (mosquitto_want_write(client)) {
        const int result = mosquitto_loop_write(client, 1);
        if (result != MOSQ_ERR_SUCCESS) return result;
    }
    return mosquitto_loop_misc(client);
}

static int CompareDoubles(const void* left, const void* right) {
    const double a = *(const double*)left;
    const double b = *(const double*)right;
    return (a > b) - (a < b);
}

static double Quantile(double* values, size_t count, double fraction) {
    qsort(values, count, sizeof *values, CompareDoubles);
    return values[(size_t)(fraction * (double)(count - 1))];
}

// The latencies within the window, their quantiles and the spread of the per-second medians.
static int Report(struct Driver* self) {
    const struct Latencies* kept = &self->latencies;
    const double seconds = self->windowEnd - self->windowStart;
    const size_t slots = (size_t)seconds + 1;
    double* inWindow = malloc((kept->count + 1) * sizeof *inWindow);
    double* medians = malloc(slots * sizeof *medians);
    double* slot = malloc((kept->count + 1) * sizeof *slot);
    if (!inWindow || !medians || !slot) return 1;
    size_t count = 0;
    for (size_t at = 0; at < kept->count; ++at) {
        if (kept->at[at] >= self->windowStart && kept->at[at] <= self->windowEnd)
            inWindow[count++] = kept->seconds[at] * 1000;
    }
    size_t filled = 0;
    for (size_t second = 0; second < slots; ++second) {
        size_t n = 0;
        for (size_t at = 0; at < kept->count; ++at) {
            const double from = self->windowStart + (double)second;
            if (kept->at[at] >= from && kept->at[at] < from + 1 && kept->at[at] <= self->windowEnd)
                slot[n++] = kept->seconds[at] * 1000;
        }
        if (n > 0) medians[filled++] = Quantile(slot, n, 0.5);
    }
    if (count < 100 || filled == 0) {
        fprintf(stderr, "many_benches_driver: only %zu commands in the window\n", count);
        return 1;
    }
    const double p50 = Quantile(inWindow, count, 0.5);
    const double p99 = Quantile(inWindow, count, 0.99);
    qsort(medians, filled, sizeof *medians, CompareDoubles);
    printf("commands %zu seconds %.3f p50 %.3f p99 %.3f second-medians %.3f %.3f %.3f %zu\n", count,
           seconds, p50, p99, medians[0], medians[filled / 2], medians[filled - 1], filled);
    free(inWindow);
    free(medians);
    free(slot);
    return 0;
}

static int Fail(const char* what, int result) {
    fprintf(stderr, "many_benches_driver: %s: %s\n", what,
            result == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(result));
    return 1;
}

int main(int argc, char* argv[]) {
    if (argc < 5 || argc - 4 > MaxBenches) {
        fputs("usage: bench_many_benches_driver PORT WARM_UP_SECONDS SECONDS PREFIX/NAME...\n",
              stderr);
        return 2;
    }
    const double warmUp = atof(argv[2]);
    const double window = atof(argv[3]);
    struct Driver self;
    memset(&self, 0, sizeof self);
    self.count = argc - 4;
    self.benches = calloc((size_t)self.count, sizeof *self.benches);
    if (!self.benches) return Fail("memory", MOSQ_ERR_NOMEM);
    for (int at = 0; at < self.count; ++at) {
        struct Bench* bench = &self.benches[at];
        if (snprintf(bench->command, sizeof bench->command, "%s/bit/0/set", argv[4 + at]) >=
                TopicSize ||
            snprintf(bench->answer, sizeof bench->answer, "%s/bit/0", argv[4 + at]) >= TopicSize)
            return Fail("a bench's topic is too long", MOSQ_ERR_INVAL);
    }
    mosquitto_lib_init();
    struct mosquitto* client = mosquitto_new(NULL, 1, &self);
    if (!client) return Fail("mosquitto_new", MOSQ_ERR_ERRNO);
    mosquitto_message_callback_set(client, Arrived);
    mosquitto_subscribe_callback_set(client, Subscribed);
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    int result = mosquitto_connect(client, "127.0.0.1", atoi(argv[1]), KeepAliveSeconds);
    if (result != MOSQ_ERR_SUCCESS) return Fail("connect", result);
    for (int at = 0; at < self.count; ++at) {
        result = mosquitto_subscribe(client, NULL, self.benches[at].answer, 0);
        if (result != MOSQ_ERR_SUCCESS) return Fail("subscribe", result);
    }
    // Every subscription acknowledged, within a bound.
    const double subscribeBy = Now() + 10;
    while (self.subscribed < self.count && Now() < subscribeBy) {
        result = Turn(client, &self, 100);
        if (result != MOSQ_ERR_SUCCESS) return Fail("subscribe", result);
    }
    if (self.subscribed < self.count)
        return Fail("subscriptions unacknowledged", MOSQ_ERR_PROTOCOL);

    self.running = 1;
    for (int at = 0; at < self.count; ++at)
        Send(client, &self, &self.benches[at]);
    const double start = Now();
    int started = 0;
    while (!self.failed) {
        const double now = Now();
        if (!started && now >= start + warmUp) {
            started = 1;
            self.windowStart = now;
            puts("window start");
            fflush(stdout);
        }
        if (started && now >= self.windowStart + window) {
            self.windowEnd = now;
            puts("window end");
            fflush(stdout);
            break;
        }
        result = Turn(client, &self, 10);
        if (result != MOSQ_ERR_SUCCESS) return Fail("loop", result);
    }
    self.running = 0;
    if (self.failed) return Fail("a command could not be published", MOSQ_ERR_NOMEM);
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return Report(&self);
}

// SPDX-License-Identifier: MIT
// The bare yardstick of the service benchmark: a libusb loop that holds the first 16c0:05dc
// device open and sends it set-bit and reset-bit requests (bit 3) as its standard input asks:
//   one STATE     one request (STATE 1: set, 0: reset); prints the monotonic nanoseconds taken
//                 just before the request
//   burst N       N requests back to back, set and reset by turns; prints their nanoseconds
// one line each. Ends at the end of its input.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <libusb.h>

#include "bench/BareOpen.h"

enum { SetBit = 2, ResetBit = 3, Bit = 3, TimeoutMs = 5000 };

static long long Now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int Send(libusb_device_handle* handle, int on) {
    // Vendor request to the device, device to host, no data stage: as the Kelvora takes them.
    const int sent = libusb_control_transfer(handle, 0xC0, on ? SetBit : ResetBit, 0, Bit, NULL,
                                             0, TimeoutMs);
    if (sent < 0) fprintf(stderr, "bare_request_loop: %s\n", libusb_error_name(sent));
    return sent >= 0;
}

int main(void) {
    libusb_context* context = NULL;
    if (libusb_init(&context) < 0) {
        fputs("bare_request_loop: libusb does not start\n", stderr);
        return 1;
    }
    libusb_device_handle* handle = OpenFirstKelvora(context);
    if (!handle) {
        fputs("bare_request_loop: no 16c0:05dc device\n", stderr);
        libusb_exit(context);
        return 1;
    }
    int result = 0;
    char line[64];
    while (!result && fgets(line, sizeof line, stdin)) {
        int number = 0;
        if (sscanf(line, "one %d", &number) == 1) {
            const long long start = Now();
            result = !Send(handle, number);
            printf("%lld\n", start);
        } else if (sscanf(line, "burst %d", &number) == 1) {
            const long long start = Now();
            for (int at = 0; at < number && !result; ++at)
                result = !Send(handle, at % 2 == 0);
            printf("%lld\n", Now() - start);
        } else {
            fprintf(stderr, "bare_request_loop: cannot read the line %s", line);
            result = 1;
        }
        fflush(stdout);
    }
    libusb_close(handle);
    libusb_exit(context);
    return result;
}

// SPDX-License-Identifier: MIT
// The least a program can do for "set bit 3": start libusb, find the first 16c0:05dc device by
// the descriptor libusb already holds, open it, send the one vendor request, and end. The
// yardstick for kelvoractl's start-to-exit time.
#include <stdio.h>

#include <libusb.h>

#include "bench/BareOpen.h"

int main(void) {
    libusb_context* context = NULL;
    if (libusb_init(&context) < 0) {
        fputs("bare_set_bit: libusb does not start\n", stderr);
        return 1;
    }
    libusb_device_handle* handle = OpenFirstKelvora(context);
    int result = 1;
    if (handle) {
        // Vendor request 2 (set bit) to the device, device to host, index 3, no data stage.
        const int sent = libusb_control_transfer(handle, 0xC0, 2, 0, 3, NULL, 0, 5000);
        result = sent < 0;
        if (sent < 0) fprintf(stderr, "bare_set_bit: %s\n", libusb_error_name(sent));
        libusb_close(handle);
    } else {
        fputs("bare_set_bit: no 16c0:05dc device\n", stderr);
    }
    libusb_exit(context);
    return result;
}

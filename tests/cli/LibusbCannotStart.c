// SPDX-License-Identifier: MIT
// Preloaded into a program so that libusb cannot start in it: the component then cannot be made.
#include <libusb.h>

int libusb_init(libusb_context** ctx) {
    (void)ctx;
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

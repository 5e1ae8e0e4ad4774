// SPDX-License-Identifier: MIT
#pragma once
// The bare libusb programs' open: the first 16c0:05dc device by the descriptor libusb already
// holds, with no more than libusb itself does. NULL when there is none or it cannot be opened.

#include <libusb.h>

static inline libusb_device_handle* OpenFirstKelvora(libusb_context* context) {
    libusb_device** devices = NULL;
    const ssize_t count = libusb_get_device_list(context, &devices);
    libusb_device_handle* handle = NULL;
    for (ssize_t at = 0; at < count && !handle; ++at) {
        struct libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(devices[at], &descriptor) == 0 &&
            descriptor.idVendor == 0x16C0 && descriptor.idProduct == 0x05DC) {
            libusb_open(devices[at], &handle);
        }
    }
    if (count >= 0) libusb_free_device_list(devices, 1);
    return handle;
}

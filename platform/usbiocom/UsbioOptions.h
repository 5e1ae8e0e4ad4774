// SPDX-License-Identifier: MIT
#pragma once
// How a component instance is made: the program uses the defaults; tests replace them.

#include <functional>

struct libusb_context;

// Starts a libusb session: libusb_init's shape and result.
using LibusbInitFunction = std::function<int(libusb_context** context)>;

struct UsbioOptions {
    // Every control request gives up after this long.
    unsigned requestTimeoutMs = 5000;
    // Empty means libusb_init.
    LibusbInitFunction initLibusb;
};

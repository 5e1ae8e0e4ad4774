// SPDX-License-Identifier: MIT
#pragma once
// libusb-1.0, loaded when the process starts its first session instead of when the program
// starts: the window comes up without mapping libusb and libudev, which only an open needs, and a
// computer without libusb gets the component's start failure, with the reason, instead of a
// program that cannot start at all.

#include <string>

#include <libusb.h>

// The library's calls that the component makes.
struct LibusbLibrary {
    decltype(&libusb_init) init = nullptr;
    decltype(&libusb_exit) exit = nullptr;
    decltype(&libusb_get_device_list) get_device_list = nullptr;
    decltype(&libusb_free_device_list) free_device_list = nullptr;
    decltype(&libusb_get_device_descriptor) get_device_descriptor = nullptr;
    decltype(&libusb_get_bus_number) get_bus_number = nullptr;
    decltype(&libusb_get_port_numbers) get_port_numbers = nullptr;
    decltype(&libusb_get_device_address) get_device_address = nullptr;
    decltype(&libusb_open) open = nullptr;
    decltype(&libusb_close) close = nullptr;
    decltype(&libusb_control_transfer) control_transfer = nullptr;
    decltype(&libusb_error_name) error_name = nullptr;
    decltype(&libusb_strerror) strerror = nullptr;
};

// The name the library is installed under: its ABI, not a path.
inline constexpr const char* LibusbLibraryName = "libusb-1.0.so.0";

struct LoadedLibusb {
    bool loaded = false;
    LibusbLibrary calls;  // all set when loaded
    std::string failure;  // why not, in the loader's words
};

// Loads the library of that name, or finds it loaded already. Each call resolves it anew; the
// library stays loaded for the rest of the process. Its calls are found as the dynamic linker
// finds a linked library's, so that a preloaded library replaces them as it would then.
LoadedLibusb LoadLibusbLibrary(const char* name);

// The process's libusb: loaded by the first call, that result kept for every later one.
const LoadedLibusb& Libusb();

// The loaded library's calls; only where a session exists, which means it was loaded.
const LibusbLibrary& LibusbCalls();

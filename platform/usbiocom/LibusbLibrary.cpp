// SPDX-License-Identifier: MIT
#include "platform/usbiocom/LibusbLibrary.h"

#include <dlfcn.h>

namespace {

template <typename Call>
bool Resolve(const char* symbol, Call* call, std::string* failure) {
    // RTLD_DEFAULT searches the program, then what was preloaded, then the libraries loaded
    // globally: the order in which a linked program finds its calls.
    void* found = dlsym(RTLD_DEFAULT, symbol);
    if (!found) {
        *failure = std::string("has no ") + symbol;
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym gives calls as void*
    *call = reinterpret_cast<Call>(found);
    return true;
}

}  // namespace

LoadedLibusb LoadLibusbLibrary(const char* name) {
    LoadedLibusb loaded;
    // Global, so that RTLD_DEFAULT finds its calls; never closed, as sessions end at any time.
    if (!dlopen(name, RTLD_NOW | RTLD_GLOBAL)) {
        const char* reason = dlerror();
        loaded.failure = reason ? reason : std::string(name) + " could not be loaded";
        return loaded;
    }
    LibusbLibrary* calls = &loaded.calls;
    const bool complete =
        Resolve("libusb_init", &calls->init, &loaded.failure) &&
        Resolve("libusb_exit", &calls->exit, &loaded.failure) &&
        Resolve("libusb_get_device_list", &calls->get_device_list, &loaded.failure) &&
        Resolve("libusb_free_device_list", &calls->free_device_list, &loaded.failure) &&
        Resolve("libusb_get_device_descriptor", &calls->get_device_descriptor, &loaded.failure) &&
        Resolve("libusb_get_bus_number", &calls->get_bus_number, &loaded.failure) &&
        Resolve("libusb_get_port_numbers", &calls->get_port_numbers, &loaded.failure) &&
        Resolve("libusb_get_device_address", &calls->get_device_address, &loaded.failure) &&
        Resolve("libusb_open", &calls->open, &loaded.failure) &&
        Resolve("libusb_close", &calls->close, &loaded.failure) &&
        Resolve("libusb_control_transfer", &calls->control_transfer, &loaded.failure) &&
        Resolve("libusb_error_name", &calls->error_name, &loaded.failure) &&
        Resolve("libusb_strerror", &calls->strerror, &loaded.failure);
    if (!complete) {
        loaded.calls = {};
        loaded.failure = std::string(name) + " " + loaded.failure;
        return loaded;
    }
    loaded.loaded = true;
    return loaded;
}

const LoadedLibusb& Libusb() {
    static const LoadedLibusb loaded = LoadLibusbLibrary(LibusbLibraryName);
    return loaded;
}

const LibusbLibrary& LibusbCalls() {
    return Libusb().calls;
}

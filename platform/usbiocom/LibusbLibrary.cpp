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
    // Every call found, or the first that is missing named.
    bool complete = true;
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage,bugprone-macro-parentheses): a statement
#define KELVORA_LIBUSB_RESOLVE(member, function) \
    complete = complete && Resolve(#function, &calls->member, &loaded.failure);
    KELVORA_LIBUSB_CALLS(KELVORA_LIBUSB_RESOLVE)
#undef KELVORA_LIBUSB_RESOLVE
    if (!complete) {
        loaded.calls = {};
        loaded.failure = std::string(name) + " " + loaded.failure;
        return loaded;
    }
    loaded.loaded = true;
    return loaded;
}

const LoadedLibusb& LibusbLoader::Get() {
    // Every libusb call of the component asks; once loaded, the answer takes no lock.
    if (ready_.load(std::memory_order_acquire)) return loaded_;
    std::lock_guard lock(mutex_);
    if (!ready_.load(std::memory_order_relaxed)) {
        loaded_ = LoadLibusbLibrary(name_);
        ready_.store(loaded_.loaded, std::memory_order_release);
    }
    return loaded_;
}

const LoadedLibusb& Libusb() {
    static LibusbLoader process(LibusbLibraryName);
    return process.Get();
}

const LibusbLibrary& LibusbCalls() {
    return Libusb().calls;
}

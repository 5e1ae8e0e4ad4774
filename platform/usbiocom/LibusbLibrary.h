// SPDX-License-Identifier: MIT
#pragma once
// libusb-1.0, loaded when the process starts its first session instead of when the program
// starts: the window comes up without mapping libusb and libudev, which only an open needs, and a
// computer without libusb gets the component's start failure, with the reason, instead of a
// program that cannot start at all.

#include <atomic>
#include <mutex>
#include <string>

#include <libusb.h>

// The library's calls that the component makes, each once: X(member, libusb's function). One
// list gives both the members and their resolution, so that neither can miss a call.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): a list expanded twice needs a macro
#define KELVORA_LIBUSB_CALLS(X)                            \
    X(init, libusb_init)                                   \
    X(exit, libusb_exit)                                   \
    X(get_device_list, libusb_get_device_list)             \
    X(free_device_list, libusb_free_device_list)           \
    X(get_device_descriptor, libusb_get_device_descriptor) \
    X(get_bus_number, libusb_get_bus_number)               \
    X(get_port_numbers, libusb_get_port_numbers)           \
    X(get_device_address, libusb_get_device_address)       \
    X(open, libusb_open)                                   \
    X(close, libusb_close)                                 \
    X(control_transfer, libusb_control_transfer)           \
    X(error_name, libusb_error_name)                       \
    X(strerror, libusb_strerror)

struct LibusbLibrary {
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage,bugprone-macro-parentheses): a declaration
#define KELVORA_LIBUSB_MEMBER(member, function) decltype(&(function)) member = nullptr;
    KELVORA_LIBUSB_CALLS(KELVORA_LIBUSB_MEMBER)
#undef KELVORA_LIBUSB_MEMBER
};

// The name the library is installed under: its ABI, not a path. On Windows the DLL beside the
// component (the installer puts it there), or else where the system's search finds it.
#ifdef _WIN32
inline constexpr const char* LibusbLibraryName = "libusb-1.0.dll";
#else
inline constexpr const char* LibusbLibraryName = "libusb-1.0.so.0";
#endif

struct LoadedLibusb {
    bool loaded = false;
    LibusbLibrary calls;  // all set when loaded
    std::string failure;  // why not, in the loader's words
};

// Loads the library of that name, or finds it loaded already. Each call resolves it anew; the
// library stays loaded for the rest of the process. On Linux its calls are found as the dynamic
// linker finds a linked library's, so that a preloaded library replaces them as it would then;
// on Windows they are the loaded DLL's exports.
LoadedLibusb LoadLibusbLibrary(const char* name);

// One library, loaded at its first use. Only a successful load is kept: after a failure each
// use tries again, so that a library installed meanwhile is found by the next open.
class LibusbLoader {
  public:
    explicit LibusbLoader(const char* name) : name_(name) {}
    LibusbLoader(const LibusbLoader&) = delete;
    LibusbLoader& operator=(const LibusbLoader&) = delete;
    ~LibusbLoader() = default;

    // The loaded library, or this attempt's failure. What it returns stays valid and unchanged
    // once the library is loaded.
    const LoadedLibusb& Get();

  private:
    const char* name_;
    std::atomic<bool> ready_ = false;  // set once loaded_ holds the library, never cleared
    std::mutex mutex_;
    LoadedLibusb loaded_;
};

// The process's libusb (LibusbLibraryName).
const LoadedLibusb& Libusb();

// The loaded library's calls; only where a session exists, which means it was loaded.
const LibusbLibrary& LibusbCalls();

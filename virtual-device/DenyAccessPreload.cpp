// SPDX-License-Identifier: MIT
// libkelvora-deny-access.so: preloaded in front of umockdev's library, it refuses to open the
// device nodes named in KELVORA_DENY_ACCESS_NODES (colon-separated absolute paths) with EACCES,
// as the system refuses a user without the udev rule; listing the devices still works, since
// that reads sysfs. Every other open goes on to the next library (umockdev's, then the C
// library's).

#include <dlfcn.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kNodesVariable = "KELVORA_DENY_ACCESS_NODES";

const std::vector<std::string>& DeniedNodes() {
    static const std::vector<std::string> nodes = [] {
        std::vector<std::string> parsed;
        const char* list = std::getenv(kNodesVariable);
        std::string_view rest = list != nullptr ? list : "";
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            if (colon != 0) {
                parsed.emplace_back(rest.substr(0, colon));
            }
            rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        }
        return parsed;
    }();
    return nodes;
}

bool Denied(int directory, const char* path) {
    if (path == nullptr || (path[0] != '/' && directory != AT_FDCWD)) {
        return false;
    }
    const std::vector<std::string>& nodes = DeniedNodes();
    if (std::none_of(nodes.begin(), nodes.end(),
                     [path](const std::string& node) { return node == path; })) {
        return false;
    }
    errno = EACCES;
    return true;
}

// A mode argument is there only when the flags create a file.
bool TakesMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Passing a va_list on reads the same arguments on every target the program is built for.
mode_t ModeArgument(int flags, va_list arguments) {
    return TakesMode(flags) ? va_arg(arguments, mode_t) : 0;
}

template <typename Function>
Function Next(const char* name) {
    // dlsym hands out a function as an object pointer; POSIX guarantees the round trip.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));  // NOLINT(*-reinterpret-cast)
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using FortifiedOpenFunction = int (*)(const char*, int);
using FortifiedOpenAtFunction = int (*)(int, const char*, int);

int CallOpen(const char* name, const char* path, int flags, mode_t mode) {
    const auto next = Next<OpenFunction>(name);
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(path, flags, mode);
}

int CallOpenAt(const char* name, int directory, const char* path, int flags, mode_t mode) {
    const auto next = Next<OpenAtFunction>(name);
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(directory, path, flags, mode);
}

}  // namespace

// The C library's own names and its declarations' parameter names are the point here.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)
extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Denied(AT_FDCWD, path) ? -1 : CallOpen("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Denied(AT_FDCWD, path) ? -1 : CallOpen("open64", path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Denied(directory, path) ? -1 : CallOpenAt("openat", directory, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int directory, const char* path, int flags,
                                                    ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Denied(directory, path) ? -1 : CallOpenAt("openat64", directory, path, flags, mode);
}

// The fortified forms, which programs built with _FORTIFY_SOURCE (Debian's libusb) call.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    if (Denied(AT_FDCWD, path)) return -1;
    const auto next = Next<FortifiedOpenFunction>("__open_2");
    return next != nullptr ? next(path, flags) : CallOpen("open", path, flags, 0);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    if (Denied(AT_FDCWD, path)) return -1;
    const auto next = Next<FortifiedOpenFunction>("__open64_2");
    return next != nullptr ? next(path, flags) : CallOpen("open64", path, flags, 0);
}

__attribute__((visibility("default"))) int __openat_2(int directory, const char* path, int flags) {
    if (Denied(directory, path)) return -1;
    const auto next = Next<FortifiedOpenAtFunction>("__openat_2");
    return next != nullptr ? next(directory, path, flags)
                           : CallOpenAt("openat", directory, path, flags, 0);
}

__attribute__((visibility("default"))) int __openat64_2(int directory, const char* path,
                                                        int flags) {
    if (Denied(directory, path)) return -1;
    const auto next = Next<FortifiedOpenAtFunction>("__openat64_2");
    return next != nullptr ? next(directory, path, flags)
                           : CallOpenAt("openat64", directory, path, flags, 0);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)

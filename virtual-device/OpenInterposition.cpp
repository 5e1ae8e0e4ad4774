// SPDX-License-Identifier: MIT
// The C library's open calls, for a preload library: each goes to the library's TakeOpen first
// and on to the next library when it declines.

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

#include "virtual-device/OpenInterposition.h"

namespace {

using kelvora::vdev::preload::Next;
using kelvora::vdev::preload::TakeOpen;

// A mode argument is there only when the flags create a file.
bool TakesMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Passing a va_list on reads the same arguments on every target the program is built for.
mode_t ModeArgument(int flags, va_list arguments) {
    return TakesMode(flags) ? va_arg(arguments, mode_t) : 0;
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
    int fd = -1;
    return TakeOpen(AT_FDCWD, path, flags, &fd) ? fd : CallOpen("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    int fd = -1;
    return TakeOpen(AT_FDCWD, path, flags, &fd) ? fd : CallOpen("open64", path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    int fd = -1;
    return TakeOpen(directory, path, flags, &fd)
               ? fd
               : CallOpenAt("openat", directory, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int directory, const char* path, int flags,
                                                    ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    int fd = -1;
    return TakeOpen(directory, path, flags, &fd)
               ? fd
               : CallOpenAt("openat64", directory, path, flags, mode);
}

// The fortified forms, which programs built with _FORTIFY_SOURCE (Debian's libusb) call.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    if (int fd = -1; TakeOpen(AT_FDCWD, path, flags, &fd)) return fd;
    const auto next = Next<FortifiedOpenFunction>("__open_2");
    return next != nullptr ? next(path, flags) : CallOpen("open", path, flags, 0);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    if (int fd = -1; TakeOpen(AT_FDCWD, path, flags, &fd)) return fd;
    const auto next = Next<FortifiedOpenFunction>("__open64_2");
    return next != nullptr ? next(path, flags) : CallOpen("open64", path, flags, 0);
}

__attribute__((visibility("default"))) int __openat_2(int directory, const char* path, int flags) {
    if (int fd = -1; TakeOpen(directory, path, flags, &fd)) return fd;
    const auto next = Next<FortifiedOpenAtFunction>("__openat_2");
    return next != nullptr ? next(directory, path, flags)
                           : CallOpenAt("openat", directory, path, flags, 0);
}

__attribute__((visibility("default"))) int __openat64_2(int directory, const char* path,
                                                        int flags) {
    if (int fd = -1; TakeOpen(directory, path, flags, &fd)) return fd;
    const auto next = Next<FortifiedOpenAtFunction>("__openat64_2");
    return next != nullptr ? next(directory, path, flags)
                           : CallOpenAt("openat64", directory, path, flags, 0);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)

// SPDX-License-Identifier: MIT
#pragma once
// The open calls of the C library, interposed by a preload library (OpenInterposition.cpp): each
// library that links it decides in TakeOpen which opens are its own.

#include <dlfcn.h>

namespace kelvora::vdev::preload {

// Defined by the preload library: true when it takes this open, its result in `fd` (-1 with
// errno set for a failure); false to pass it on to the next library (umockdev's, then the C
// library's). `directory` is AT_FDCWD or the directory of an openat.
bool TakeOpen(int directory, const char* path, int flags, int* fd);

// The next library's definition of a C library function.
template <typename Function>
Function Next(const char* name) {
    // dlsym hands out a function as an object pointer; POSIX guarantees the round trip.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));  // NOLINT(*-reinterpret-cast)
}

}  // namespace kelvora::vdev::preload

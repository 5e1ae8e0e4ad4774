// SPDX-License-Identifier: MIT
#include "app/OpenFilesLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

// Reads both limits and writes them back with the soft one raised.
std::string RaiseOpenFilesLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::strerror(errno);
    if (limit.rlim_cur == limit.rlim_max) return {};
    // Going up to the hard limit needs no privilege.
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::strerror(errno);
    return {};
}

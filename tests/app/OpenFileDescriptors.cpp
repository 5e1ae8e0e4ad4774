// SPDX-License-Identifier: MIT
#include "tests/app/OpenFileDescriptors.h"

#include <dirent.h>

// Counts the entries of /proc/self/fd, with ".", ".." and the listing's own descriptor among them,
// so compare counts rather than read one as exact; 0 means the directory did not open.
std::size_t OpenFileDescriptors() {
    std::size_t count = 0;
    DIR* listing = opendir("/proc/self/fd");
    if (!listing) return 0;
    while (readdir(listing))
        ++count;
    closedir(listing);
    return count;
}

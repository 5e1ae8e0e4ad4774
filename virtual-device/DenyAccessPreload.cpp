// SPDX-License-Identifier: MIT
// libkelvora-deny-access.so: preloaded in front of umockdev's library, it refuses to open the
// device nodes named in KELVORA_DENY_ACCESS_NODES (colon-separated absolute paths) with EACCES,
// as the system refuses a user without the udev rule; listing the devices still works, since
// that reads sysfs. Every other open goes on to the next library (umockdev's, then the C
// library's).

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "virtual-device/OpenInterposition.h"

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

}  // namespace

namespace kelvora::vdev::preload {

bool TakeOpen(int directory, const char* path, int /*flags*/, int* fd) {
    if (!Denied(directory, path)) return false;
    *fd = -1;
    return true;
}

}  // namespace kelvora::vdev::preload

// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace kelvora::vdev {

// One control request as the device received it, and how it ended: "ok", "stall", "gone" or
// "silent" (no answer).
struct RequestRecord {
    std::uint8_t type;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
    std::string result;

    bool operator==(const RequestRecord&) const = default;
};

}  // namespace kelvora::vdev

// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

namespace kelvora::vdev {

// Misbehaviour of one virtual device; every field off by default, so that a designated
// initialiser names only the faults it wants: Faults{.stalledRequests = {1}}.
struct Faults {
    // The device vanishes after this many vendor requests: the next one and all later fail as gone.
    std::optional<unsigned> unplugAfter{};
    // The device vanishes when the host asks for its device descriptor (the read of an open).
    bool unplugAtDescriptorRead = false;
    // Vendor request codes that always stall.
    std::set<std::uint8_t> stalledRequests{};
    // The Nth echo request (counted from 1) answers a wrong byte 0.
    std::optional<unsigned> wrongEchoAt{};
    // The device descriptor is delivered cut to this many bytes.
    std::optional<std::size_t> descriptorLength{};
    // Bytes returned to each vendor request, padded with zeros, never more than wLength.
    std::optional<std::size_t> answerLength{};
    // Wait before each answer, so that a host's timeout can fire first.
    unsigned delayMs = 0;
    // The device stops answering after this many control requests of any kind (the descriptor
    // read of an open counts): every later one gets no answer, so the host's timeout fires.
    std::optional<unsigned> silentAfter{};

    // Whether the device vanishes at some point, which the host's hotplug monitor should hear of.
    bool Unplugs() const { return unplugAfter.has_value() || unplugAtDescriptorRead; }

    // Compares every field, so that a check for "any fault" cannot forget a new one.
    bool operator==(const Faults&) const = default;
};

}  // namespace kelvora::vdev

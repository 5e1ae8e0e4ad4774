// SPDX-License-Identifier: MIT
#pragma once
// What the host's kernel shows of its USB devices in sysfs: the gadget and the tests that drive
// it wait on this instead of on fixed delays.

#include <chrono>
#include <cstdint>

namespace kelvora::vdev {

enum class HostState { Absent, Listed, Configured };

// The state of the first device with these IDs under /sys/bus/usb/devices: Configured once its
// configuration is chosen and interface 0 is there.
HostState HostSees(std::uint16_t vendor, std::uint16_t product);

// Polls HostSees until it reports `wanted` (Absent: no such device at all); false at the deadline.
bool WaitForHost(std::uint16_t vendor, std::uint16_t product, HostState wanted,
                 std::chrono::steady_clock::time_point deadline);

}  // namespace kelvora::vdev

// SPDX-License-Identifier: MIT
#pragma once
// The program's open walk on the bare component, for the tests and benchmarks that drive the
// component without the program's wrapper: list the devices of the driver interface, attach each
// in turn, and keep the first whose device descriptor carries the IDs.

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"

namespace kelvora::testing {

// The index of the device left attached; -1 when listing fails or no listed device has these
// IDs. Every device that does not match is detached again.
LONG AttachFirstWithIds(IUSBIOInterface3& component, std::uint16_t vendor, std::uint16_t product);

// The vendor and product IDs in the attached device's descriptor; nothing when the read fails or
// delivers fewer than the 12 bytes that hold them.
std::optional<std::pair<std::uint16_t, std::uint16_t>> AttachedDeviceIds(
    IUSBIOInterface3& component);

}  // namespace kelvora::testing

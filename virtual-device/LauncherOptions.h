// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ArgumentScanner.h"
#include "platform/usbiocom/contract/OpenContract.h"
#include "virtual-device/Faults.h"

namespace kelvora::vdev {

struct DeviceId {
    std::uint16_t vendor;
    std::uint16_t product;
    bool operator==(const DeviceId&) const = default;
};

inline constexpr DeviceId kTargetDevice{TargetVendorId, TargetProductId};

// The command line of kelvora-virtual-device.
struct LauncherOptions {
    bool help = false;
    std::vector<DeviceId> devices;  // in bus order; one target device when none is given
    Faults targetFaults;            // for the first target device
    // The command may not open any 16c0:05dc device (EACCES), as without the udev rule; listing
    // still works.
    bool denyAccess = false;
    // umockdev's own path: the launcher answers the usbfs ioctls in its thread, over umockdev's
    // socket, instead of each process of the command answering its own.
    bool usbfsServer = false;
    std::optional<std::string> reportFile;
    std::optional<std::string> logFile;  // every request as it arrives, one JSON object a line
    // A named pipe made there, whose lines unplug, plug, silence and wake devices.
    std::optional<std::string> controlFile;
    // A vanished device is plugged in again this many milliseconds later.
    std::optional<unsigned> replugAfterMs;
    std::vector<std::string> command;
};

using UsageError = CommandLineError;

// `arguments` excludes the program name. Throws UsageError with a one-line message.
LauncherOptions ParseLauncherOptions(const std::vector<std::string>& arguments);

std::string LauncherUsage();

}  // namespace kelvora::vdev

// SPDX-License-Identifier: MIT
#include "virtual-device/gadget/HostView.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace kelvora::vdev {

namespace {

namespace fs = std::filesystem;

// Reads everything afresh from sysfs and keeps nothing between calls. HostSees turns the first
// device whose IDs match into a state, and WaitForHost repeats that scan every few milliseconds.
// The state must match exactly, so a wait for Listed does not end on a device that is already
// Configured.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// A file that cannot be read gives an empty string, so a device vanishing mid-scan simply fails to
// match.
std::string Attribute(const fs::path& device, const char* name) {
    std::ifstream file(device / name);
    std::string value;
    std::getline(file, value);
    return value;
}

// Zero-padded lowercase, as sysfs prints IDs: 0xAB becomes "00ab".
std::string Hex4(std::uint16_t word) {
    char text[5];
    std::snprintf(text, sizeof(text), "%04x", word);
    return text;
}

}  // namespace

HostState HostSees(std::uint16_t vendor, std::uint16_t product) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/sys/bus/usb/devices", error)) {
        const fs::path& device = entry.path();
        if (Attribute(device, "idVendor") != Hex4(vendor) ||
            Attribute(device, "idProduct") != Hex4(product)) {
            continue;
        }
        const std::string configuration = Attribute(device, "bConfigurationValue");
        // Device 1-1 in configuration 1 gives 1-1/1-1:1.0.
        const fs::path interface0 =
            device / (device.filename().string() + ":" + configuration + ".0");
        if (!configuration.empty() && fs::exists(interface0, error)) {
            return HostState::Configured;
        }
        return HostState::Listed;
    }
    return HostState::Absent;
}

bool WaitForHost(std::uint16_t vendor, std::uint16_t product, HostState wanted,
                 std::chrono::steady_clock::time_point deadline) {
    while (HostSees(vendor, product) != wanted) {
        // Checked after the scan, so even an expired deadline gets one look.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace kelvora::vdev

// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

namespace kelvora::vdev {

// Descriptors of a low-speed, bus-powered vendor-class device with one interface and no endpoints
// besides endpoint 0.
std::vector<std::uint8_t> MakeDeviceDescriptor(std::uint16_t vendor, std::uint16_t product);
std::vector<std::uint8_t> MakeConfigurationDescriptor();

}  // namespace kelvora::vdev

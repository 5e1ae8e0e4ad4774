// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvora::vdev {

// Descriptors of a low-speed, bus-powered vendor-class device with one interface and no endpoints
// besides endpoint 0.
std::vector<std::uint8_t> MakeDeviceDescriptor(std::uint16_t vendor, std::uint16_t product);
std::vector<std::uint8_t> MakeConfigurationDescriptor();

// String descriptors: index 0 lists the one language (US English), 1 names the maker, 2 the
// product, as the device descriptor's iManufacturer and iProduct say.
inline constexpr std::uint8_t kStringManufacturer = 1;
inline constexpr std::uint8_t kStringProduct = 2;
inline constexpr std::uint16_t kLanguageUsEnglish = 0x0409;
inline constexpr std::string_view kManufacturerText = "Kelvora";
inline constexpr std::string_view kProductText = "Kelvora eight-bit output";

// A string descriptor of ASCII text (UTF-16LE on the wire).
std::vector<std::uint8_t> MakeStringDescriptor(std::string_view text);
std::vector<std::uint8_t> MakeLanguageDescriptor();

}  // namespace kelvora::vdev

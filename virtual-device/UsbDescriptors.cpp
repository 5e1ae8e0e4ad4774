// SPDX-License-Identifier: MIT
#include "virtual-device/UsbDescriptors.h"

namespace kelvora::vdev {

namespace {
std::uint8_t Low(std::uint16_t word) {
    return static_cast<std::uint8_t>(word & 0xFF);
}
std::uint8_t High(std::uint16_t word) {
    return static_cast<std::uint8_t>(word >> 8);
}
}  // namespace

std::vector<std::uint8_t> MakeDeviceDescriptor(std::uint16_t vendor, std::uint16_t product) {
    return {
        18,
        0x01,  // bLength, DEVICE
        0x10,
        0x01,  // bcdUSB 1.10
        0xFF,
        0x00,
        0x00,  // vendor class, no subclass, no protocol
        8,     // bMaxPacketSize0 of a low-speed device
        Low(vendor),
        High(vendor),
        Low(product),
        High(product),
        0x00,
        0x01,  // bcdDevice 1.00
        kStringManufacturer,
        kStringProduct,
        0,  // no serial number
        1,  // bNumConfigurations
    };
}

std::vector<std::uint8_t> MakeConfigurationDescriptor() {
    return {
        // configuration
        9, 0x02, 18, 0,  // bLength, CONFIGURATION, wTotalLength
        1,               // bNumInterfaces
        1,               // bConfigurationValue
        0,               // iConfiguration
        0x80,            // bus powered
        50,              // 100 mA
        // interface 0
        9, 0x04, 0, 0,  // bLength, INTERFACE, bInterfaceNumber, bAlternateSetting
        0,              // bNumEndpoints
        0xFF, 0, 0,     // vendor class
        0,              // iInterface
    };
}

std::vector<std::uint8_t> MakeStringDescriptor(std::string_view text) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
    for (const char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

std::vector<std::uint8_t> MakeLanguageDescriptor() {
    return {4, 0x03, Low(kLanguageUsEnglish), High(kLanguageUsEnglish)};
}

}  // namespace kelvora::vdev

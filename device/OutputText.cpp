// SPDX-License-Identifier: MIT
#include "device/OutputText.h"

#include <cstdio>

#include "device/DeviceCommands.h"

// Formats a status zero-padded to ten characters, so 5 gives "0x00000005", and a byte as one '0'
// or '1' per bit.
std::string StatusCodeText(std::uint32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

std::string BitsHighFirst(std::uint8_t value) {
    std::string bits;
    for (const bool set : StatusBitsHighFirst(value))
        bits += set ? '1' : '0';
    return bits;
}

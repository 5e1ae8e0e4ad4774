// SPDX-License-Identifier: MIT
#include "cli/TextFormat.h"

#include <cstdio>

#include "device/DeviceCommands.h"

// Each conversion formats into a small local buffer, or bit by bit, and returns an owned string; a
// decimal longer than 63 characters is cut off.
std::string Decimal(double number, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    return text;
}

std::string StatusCodeText(std::uint32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

std::string UsbIdText(std::uint16_t id) {
    // An ID has at most four hex digits, so the terminating null still fits.
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

std::string BitsHighFirst(std::uint8_t value) {
    std::string bits;
    for (const bool set : StatusBitsHighFirst(value))
        bits += set ? '1' : '0';
    return bits;
}

// SPDX-License-Identifier: MIT
#include "cli/TextFormat.h"

#include <cstdio>

// Zero-padded lowercase hex: 0x5df gives "05df", and 16 bits never need a fifth digit.
std::string UsbIdText(std::uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

// SPDX-License-Identifier: MIT
#include "daemon/Json.h"

#include <cstdio>

// Turns values into text: a quoted and escaped JSON string, a status code in hexadecimal, a byte
// as binary digits. JsonString compares bytes as unsigned, so those from 0x80 up are not taken for
// control characters and UTF-8 passes unchanged.
std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < ' ' || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

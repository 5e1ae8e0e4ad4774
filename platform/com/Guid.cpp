// SPDX-License-Identifier: MIT
#include "platform/com/Guid.h"

#include <cstdio>

// Prints a GUID's fields as zero-padded hexadecimal, so the text always has the same length.
std::string GuidToString(const GUID& guid) {
    // 32 digits, 4 hyphens and 2 braces make 38, plus the terminating zero.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

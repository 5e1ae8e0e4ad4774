// SPDX-License-Identifier: MIT
#pragma once
// The checks and the setup packet of ControlInRequest, apart from the transfer, so that every
// rejected argument can be shown to send nothing.

#include <cstdint>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"

// The largest data stage a caller may ask for.
inline constexpr LONG UsbioMaxControlLength = 4096;

struct ControlInSetup {
    std::uint8_t requestType = 0;  // bmRequestType, direction device to host
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    bool shortAnswerAccepted = false;
};

// Checks the arguments of ControlInRequest and builds its setup. Returns 0 with `setup` filled,
// UsbioStatusArrayUnusable for a byte count outside 0..4096, UsbioStatusInvalidParameter for any
// other argument out of range (flag bits other than the short-answer flag included).
StatusCode BuildControlInSetup(LONG byteCount, LONG recipient, LONG requestType, LONG flags,
                               LONG reserved, LONG request, LONG value, LONG index,
                               ControlInSetup& setup);

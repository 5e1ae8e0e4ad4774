// SPDX-License-Identifier: MIT
#include "platform/usbiocom/ControlRequestSetup.h"

#include "platform/usbiocom/UsbioStatus.h"

namespace {
// Checks the arguments of a control-in request, then packs them into a setup. The setup is written
// only after all checks pass, so a rejected call leaves it as it was.
constexpr std::uint8_t DirectionDeviceToHost = 0x80;
constexpr int RequestTypeShift = 5;

// Both ends are included.
constexpr bool InRange(LONG value, LONG low, LONG high) {
    return value >= low && value <= high;
}
}  // namespace

StatusCode BuildControlInSetup(LONG byteCount, LONG recipient, LONG requestType, LONG flags,
                               LONG reserved, LONG request, LONG value, LONG index,
                               ControlInSetup& setup) {
    if (!InRange(byteCount, 0, UsbioMaxControlLength)) return UsbioStatusArrayUnusable;
    if (!InRange(recipient, USBIO_RECIPIENT_DEVICE, USBIO_RECIPIENT_OTHER) ||
        !InRange(requestType, USBIO_REQUEST_TYPE_STANDARD, USBIO_REQUEST_TYPE_VENDOR) ||
        (flags & ~USBIO_FLAG_SHORT_TRANSFER_OK) != 0 || reserved != 0 ||
        !InRange(request, 0, 0xFF) || !InRange(value, 0, 0xFFFF) || !InRange(index, 0, 0xFFFF)) {
        return UsbioStatusInvalidParameter;
    }
    // Direction goes in bit 7, type from bit 5, recipient in the low bits: type 2 and recipient 1
    // give 0x80 | 0x40 | 0x01 = 0xC1.
    setup.requestType = static_cast<std::uint8_t>(DirectionDeviceToHost |
                                                  requestType << RequestTypeShift | recipient);
    // The range checks above make these narrowing casts lossless.
    setup.request = static_cast<std::uint8_t>(request);
    setup.value = static_cast<std::uint16_t>(value);
    setup.index = static_cast<std::uint16_t>(index);
    setup.length = static_cast<std::uint16_t>(byteCount);
    setup.shortAnswerAccepted = (flags & USBIO_FLAG_SHORT_TRANSFER_OK) != 0;
    return UsbioStatusSuccess;
}

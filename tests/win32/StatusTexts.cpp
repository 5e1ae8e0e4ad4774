// SPDX-License-Identifier: MIT
#include "tests/win32/StatusTexts.h"

#include "platform/usbiocom/UsbioStatus.h"

// Maps plain status numbers and the NotFound enum onto the component's own text function, so tests
// compare exact wording without including its types.
std::string ComponentStatusText(std::uint32_t status) {
    return StatusTextFor(status);
}

std::string NotFoundText(NotFound finding) {
    switch (finding) {
        case NotFound::AccessDenied:
            return StatusTextFor(StatusDeviceNotFound, OpenFinding::AccessDenied);
        case NotFound::Unreadable:
            return StatusTextFor(StatusDeviceNotFound, OpenFinding::Unreadable);
        case NotFound::NoMatch:
            break;
    }
    // NoMatch lands here too, so every path returns a text.
    return StatusTextFor(StatusDeviceNotFound, OpenFinding::NoMatch);
}

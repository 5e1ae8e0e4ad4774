// SPDX-License-Identifier: MIT
#pragma once
// The component's status codes and the texts that explain them: a short one that fits the
// window's status bar (what happened, then what to do) and a full one with the reasons, the
// steps and the code in hexadecimal.

#include <string>
#include <vector>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"
// The codes of the program's open, which StatusText explains too, so that one call gives the text
// for every status the program shows.
#include "platform/usbiocom/contract/OpenContract.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"

// The udev rule that packaging/ installs; the access-denied texts name it.
inline constexpr char UsbioUdevRuleName[] = "70-kelvora.rules";

// What the last walk over the listed devices saw, which tells why an open found no Kelvora.
enum class OpenFinding {
    NoMatch,       // devices were listed, none with the Kelvora's IDs
    AccessDenied,  // a device with the Kelvora's IDs was listed, and opening it was refused
    Unreadable,    // a device with the Kelvora's IDs was listed, and it could not be read
};

// The status for a libusb result: 0 for success (and for a byte count), else one of the
// component's own failure codes.
StatusCode StatusFromLibusbResult(int libusbResult);

// The short text for any status; `finding` tells the open's not-found result apart and is
// ignored for every other code. A code that is not known shows as 0x%08X.
std::string StatusTextFor(StatusCode status, OpenFinding finding = OpenFinding::NoMatch);
// The full text for any status, ending with the code in hexadecimal.
std::string StatusDetailFor(StatusCode status, OpenFinding finding = OpenFinding::NoMatch);

// Every status the component explains, and for the open's not-found result every finding.
struct ExplainedStatus {
    StatusCode status;
    OpenFinding finding;
    // "0x%08X", with ":no-match", ":access-denied" or ":unreadable" for the not-found result.
    std::string key;
};
std::vector<ExplainedStatus> ExplainedStatuses();

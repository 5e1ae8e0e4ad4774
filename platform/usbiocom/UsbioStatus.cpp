// SPDX-License-Identifier: MIT
#include "platform/usbiocom/UsbioStatus.h"

#include <array>
#include <cstdio>
#include <string_view>

#include <libusb.h>

namespace {

// Turns libusb results into the component's status codes, and status codes into texts for the
// user. The table Explained has one row per status, except that StatusDeviceNotFound has one for
// each finding. StatusTextFor and StatusDetailFor reach a row through Find, and ExplainedStatuses
// walks the whole table, so a new row shows up in all three. Texts that depend on how the platform
// grants access to a device are chosen at compile time, ahead of the table that refers to them. A
// code without a row still gets a text built from its hexadecimal value.
struct StatusTexts {
    StatusCode status = 0;
    // Second half of the lookup key. Rows for statuses other than StatusDeviceNotFound must keep
    // NoMatch, because Find searches for them with that value.
    OpenFinding finding = OpenFinding::NoMatch;
    // Tells rows with the same status apart in the keys that ExplainedStatuses builds; empty where
    // the status alone is enough.
    const char* keySuffix = "";
    // What happened, then what to do, short enough for the status bar.
    const char* shortText = "";
    // The same at length: the reasons and every step; the code is added.
    const char* longText = "";
    // Steps that follow the long text: AccessSteps where the user lacks access to the device.
    const char* steps = "";
};

#ifdef _WIN32
// Windows reaches a USB device through libusb only when the device has the WinUSB driver: the
// texts that the Linux build gives for the udev rule say how to give it that driver.
constexpr char AccessSteps[] =
    " To give the Kelvora the WinUSB driver: open Device Manager, right-click the Kelvora (under "
    "\"Other devices\" or \"Universal Serial Bus devices\"), choose \"Update driver\", \"Browse "
    "my computer for drivers\", \"Let me pick from a list\", \"Universal Serial Bus devices\" "
    "and \"WinUSB Device\", then open it again. Close any other program that holds it.";
// This name and the others in this branch are defined again in the #else branch, so the table can
// use them without a condition of its own. A text added to one branch needs its counterpart in the
// other.
constexpr char KelvoraRefusedShort[] =
    "Kelvora access denied. Give it the WinUSB driver, open again.";
// Ends without a space because AccessSteps begins with one; StatusDetailFor joins the two
// directly.
constexpr char KelvoraRefusedLong[] =
    "A Kelvora (vendor 16C0, product 05DC) is plugged in, but it could not be opened: it lacks "
    "the WinUSB driver, through which this program reaches USB devices, or another program "
    "holds it.";
// For UsbioStatusAccessDenied, which can concern whichever listed device was being attached, so
// the sentence speaks of a USB device in general.
constexpr char AccessDeniedShort[] = "USB access denied. Give it the WinUSB driver, open again.";
constexpr char AccessDeniedLong[] =
    "Access to the USB device was denied: it lacks the WinUSB driver, or another program holds "
    "it.";
constexpr char NotSupportedShort[] =
    "USB device lacks the WinUSB driver. Give it that, open again.";
constexpr char NotSupportedLong[] =
    "This USB operation is not supported for the device: Windows has not given it the WinUSB "
    "driver, through which this program reaches USB devices.";
// A pointer, so that it can share the AccessSteps text: on Windows a missing WinUSB driver is the
// stated cause both here and for denied access, and the steps are the same.
constexpr const char* NotSupportedSteps = AccessSteps;
#else
// How to give the user at the desktop the device, for every text that needs it: the rule is
// installed with the program, and udev applies it to a device plugged in already when told to.
constexpr char AccessSteps[] =
    " The program installs the rule (the package in /lib/udev/rules.d); reinstall it if the rule "
    "is missing. To apply it to the device without re-plugging it, run \"sudo udevadm control "
    "--reload\" and \"sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=16c0 "
    "--attr-match=idProduct=05dc\", then open it again.";
// The rule's file name is written out in this and the following texts. The static_assert below
// compares only UsbioUdevRuleName with that name, so renaming the rule stops the build there, and
// these literals then have to be changed by hand.
constexpr char KelvoraRefusedShort[] =
    "Kelvora access denied. Need 70-kelvora.rules, udevadm trigger.";
constexpr char KelvoraRefusedLong[] =
    "A Kelvora (vendor 16C0, product 05DC) is plugged in, but this user may not open it: the udev "
    "rule 70-kelvora.rules is missing, or you are not logged in at the computer's own seat.";
constexpr char AccessDeniedShort[] = "USB access denied. Need 70-kelvora.rules, udevadm trigger.";
// Gives two causes because a device can be refused with the rule installed: the user also has to
// be at the computer's own seat.
constexpr char AccessDeniedLong[] =
    "Access to the USB device was denied: the udev rule 70-kelvora.rules is missing, or you are "
    "not logged in at the computer's own seat.";
constexpr char NotSupportedShort[] = "USB operation not supported on this computer.";
// Names the system or the controller as the cause, which no step in this program can change, so
// the row goes without steps.
constexpr char NotSupportedLong[] =
    "This USB operation is not supported on this computer (its system or USB controller lacks "
    "it).";
// Empty and not null, because StatusDetailFor appends it to a std::string, and appending a null
// character pointer is undefined.
constexpr const char* NotSupportedSteps = "";

// The access-denied texts name the rule by the name packaging/ gives it.
static_assert(std::string_view(UsbioUdevRuleName) == "70-kelvora.rules");
#endif

// The array's size is deduced from its rows, so adding one needs no count to be changed. Each pair
// of status and finding should appear once, since Find returns the first match and a second row
// would never be shown. The row order is also the order in which ExplainedStatuses lists them. A
// row that leaves out its last member gets the empty steps from StatusTexts.
constexpr std::array Explained{
    StatusTexts{UsbioStatusSuccess, OpenFinding::NoMatch, "", "Success.",
                "Success: the operation was carried out."},
    StatusTexts{StatusComponentMissing, OpenFinding::NoMatch, "",
                "USB driver component missing. Reinstall the program.",
                "The USB driver component could not be reached, so no device can be opened. "
                "Reinstall the program."},
    StatusTexts{StatusNoDevices, OpenFinding::NoMatch, "",
                "No USB device found. Plug in the Kelvora and open it again.",
                "No USB device at all was found on this computer. Plug in the Kelvora and open "
                "it again."},
    StatusTexts{StatusDeviceNotFound, OpenFinding::NoMatch, ":no-match",
                "No Kelvora among the USB devices. Plug it in, open again.",
                "USB devices were found, but none is a Kelvora (vendor 16C0, product 05DC). "
                "Plug the Kelvora in and open it again."},
    StatusTexts{StatusDeviceNotFound, OpenFinding::AccessDenied, ":access-denied",
                KelvoraRefusedShort, KelvoraRefusedLong, AccessSteps},
    StatusTexts{StatusDeviceNotFound, OpenFinding::Unreadable, ":unreadable",
                "Kelvora could not be read. Re-plug it and open it again.",
                "A Kelvora (vendor 16C0, product 05DC) is plugged in, but it could not be read: "
                "it did not answer in time, failed or gave an unusable descriptor. Unplug it, "
                "plug it in again and open it again; if that does not help, try another cable "
                "or USB port."},
    StatusTexts{UsbioStatusAccessDenied, OpenFinding::NoMatch, "", AccessDeniedShort,
                AccessDeniedLong, AccessSteps},
    StatusTexts{UsbioStatusDeviceGone, OpenFinding::NoMatch, "",
                "Device gone (unplugged?). Plug it in and open it again.",
                "The USB device is gone: it was unplugged or reset. Plug it in and open it "
                "again."},
    StatusTexts{UsbioStatusRequestStalled, OpenFinding::NoMatch, "",
                "Device rejected the request (stall). Try again.",
                "The USB device rejected the request (stall). Try again; if it keeps rejecting "
                "it, unplug and re-plug the device and open it again."},
    StatusTexts{UsbioStatusTimeout, OpenFinding::NoMatch, "",
                "Device did not answer in time. Re-plug it and open again.",
                "The USB device did not answer in time. Check the cable, or unplug and re-plug "
                "the device and open it again."},
    StatusTexts{UsbioStatusDeviceBusy, OpenFinding::NoMatch, "",
                "Device busy: another program holds it. Close that program.",
                "The USB device is busy: another driver or program holds it. Close that program "
                "and try again."},
    StatusTexts{UsbioStatusIoError, OpenFinding::NoMatch, "",
                "USB transfer failed (I/O error). Check the cable, try again.",
                "The request to the USB device failed on the way (input/output error). Check the "
                "cable and try again."},
    StatusTexts{UsbioStatusNoDeviceAttached, OpenFinding::NoMatch, "",
                "No device open. Open the device first.",
                "No USB device is open, so the request was not sent. Open the device first."},
    StatusTexts{UsbioStatusIndexOutsideList, OpenFinding::NoMatch, "",
                "No device with that number. List the devices again.",
                "There is no USB device with that number in the last device list. List the "
                "devices again."},
    StatusTexts{UsbioStatusArrayUnusable, OpenFinding::NoMatch, "",
                "Byte array or count unusable; nothing was sent.",
                "The byte array or byte count of the request cannot be used (a count from 0 to "
                "4096 is needed), so the request was not sent."},
    StatusTexts{UsbioStatusInvalidParameter, OpenFinding::NoMatch, "",
                "Request parameter out of range; nothing was sent.",
                "A parameter of the USB request is out of range, so the request was not sent."},
    StatusTexts{UsbioStatusShortAnswer, OpenFinding::NoMatch, "",
                "Device answered too few bytes. Try again.",
                "The USB device answered fewer bytes than asked for. Try again; if it keeps "
                "answering short, unplug and re-plug the device."},
    StatusTexts{UsbioStatusOverflow, OpenFinding::NoMatch, "",
                "Device sent too many bytes. Try again.",
                "The USB device sent more bytes than asked for. Try again; if it keeps doing so, "
                "unplug and re-plug the device."},
    StatusTexts{UsbioStatusNotSupported, OpenFinding::NoMatch, "", NotSupportedShort,
                NotSupportedLong, NotSupportedSteps},
    StatusTexts{UsbioStatusOutOfMemory, OpenFinding::NoMatch, "",
                "Out of memory. Close other programs, try again.",
                "Not enough memory for the USB request. Close other programs and try again."},
};

// The cast prints a negative code as its bit pattern: -1 gives 0xFFFFFFFF, and 0 gives 0x00000000.
std::string Hex(StatusCode status) {
    // Eight digits, the prefix and the terminating zero take 11 bytes, so 16 are enough.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

// The entry for a status; the finding counts only for the open's not-found result.
const StatusTexts* Find(StatusCode status, OpenFinding finding) {
    // StatusText and StatusDetail pass the walk's finding along with whatever status they are
    // asked about. Without this line, a timeout asked for after a refused open would be searched
    // with AccessDenied, match no row and come out as unknown.
    if (status != StatusDeviceNotFound) finding = OpenFinding::NoMatch;
    for (const StatusTexts& entry : Explained) {
        // The pointer leads into the constant table, so it stays valid for the whole run and
        // nobody frees it.
        if (entry.status == status && entry.finding == finding) return &entry;
    }
    // Null is an expected answer, for a code that has no row; both text functions test for it and
    // build a fallback.
    return nullptr;
}

}  // namespace

// Transfers return a byte count on success, so 18 and 0 both map to success here. Whether too few
// bytes arrived is for the caller to judge, since this function does not know how many were asked
// for.
StatusCode StatusFromLibusbResult(int libusbResult) {
    if (libusbResult >= 0) return UsbioStatusSuccess;
    switch (libusbResult) {
        case LIBUSB_ERROR_ACCESS:
            return UsbioStatusAccessDenied;
        // Both codes share one status, because the advice is the same: plug the device in and open
        // it again.
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return UsbioStatusDeviceGone;
        // For a control transfer, libusb reports a request that the device does not support as a
        // pipe error, which is the stall that the text speaks of.
        case LIBUSB_ERROR_PIPE:
            return UsbioStatusRequestStalled;
        case LIBUSB_ERROR_TIMEOUT:
            return UsbioStatusTimeout;
        case LIBUSB_ERROR_BUSY:
            return UsbioStatusDeviceBusy;
        case LIBUSB_ERROR_INVALID_PARAM:
            return UsbioStatusInvalidParameter;
        // The device sent more than was asked for; the opposite case, too few bytes, is not a
        // libusb error and is found by the component itself.
        case LIBUSB_ERROR_OVERFLOW:
            return UsbioStatusOverflow;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return UsbioStatusNotSupported;
        case LIBUSB_ERROR_NO_MEM:
            return UsbioStatusOutOfMemory;
        // An interrupted wait, libusb's catch-all and any code newer than this table: the
        // transfer failed on the way, which is what an I/O error tells the user.
        case LIBUSB_ERROR_IO:
        case LIBUSB_ERROR_INTERRUPTED:
        case LIBUSB_ERROR_OTHER:
        default:
            return UsbioStatusIoError;
    }
}

// Gives a text for every code: one without a row reads "Unknown status", followed by its
// hexadecimal value and a full stop.
std::string StatusTextFor(StatusCode status, OpenFinding finding) {
    if (const StatusTexts* entry = Find(status, finding)) return entry->shortText;
    return "Unknown status " + Hex(status) + ".";
}

// Puts the long text, the steps and the code together. For success, which has no steps, the result
// is "Success: the operation was carried out. Status code 0x00000000."
std::string StatusDetailFor(StatusCode status, OpenFinding finding) {
    if (const StatusTexts* entry = Find(status, finding)) {
        // The first part is made a std::string because two character pointers cannot be joined
        // with +. The steps are empty or begin with their own space, so no separator is added
        // before them.
        return std::string(entry->longText) + entry->steps + " Status code " + Hex(status) + ".";
    }
    return "The USB driver component has no text for status " + Hex(status) +
           ": it may come from a newer component.";
}

// Returns copies in table order. StatusDeviceNotFound appears three times, once for each finding,
// so the status alone does not identify an entry.
std::vector<ExplainedStatus> ExplainedStatuses() {
    std::vector<ExplainedStatus> explained;
    explained.reserve(Explained.size());
    for (const StatusTexts& entry : Explained) {
        // The key is the code and the row's suffix, so the three not-found rows share their digits
        // and differ in endings such as ":unreadable".
        explained.push_back({entry.status, entry.finding, Hex(entry.status) + entry.keySuffix});
    }
    return explained;
}

#pragma once
// The component's status codes and the texts that StatusText gives for them.

#include <string>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"
// The codes of the program's open, which StatusText explains too, so that one call gives the text
// for every status the program shows.
#include "platform/usbiocom/contract/OpenContract.h"

inline constexpr StatusCode UsbioStatusSuccess = 0;

// The component's own failures, one code for each thing the user or the caller must do
// differently.
inline constexpr StatusCode UsbioStatusAccessDenied = 0xE0002001;
inline constexpr StatusCode UsbioStatusDeviceGone = 0xE0002002;
inline constexpr StatusCode UsbioStatusRequestStalled = 0xE0002003;
inline constexpr StatusCode UsbioStatusTimeout = 0xE0002004;
inline constexpr StatusCode UsbioStatusDeviceBusy = 0xE0002005;
inline constexpr StatusCode UsbioStatusIoError = 0xE0002006;
inline constexpr StatusCode UsbioStatusNoDeviceAttached = 0xE0002007;
inline constexpr StatusCode UsbioStatusIndexOutsideList = 0xE0002008;
inline constexpr StatusCode UsbioStatusArrayUnusable = 0xE0002009;
inline constexpr StatusCode UsbioStatusInvalidParameter = 0xE000200A;
inline constexpr StatusCode UsbioStatusShortAnswer = 0xE000200B;
inline constexpr StatusCode UsbioStatusOverflow = 0xE000200C;
inline constexpr StatusCode UsbioStatusNotSupported = 0xE000200D;
inline constexpr StatusCode UsbioStatusOutOfMemory = 0xE000200E;

inline constexpr StatusCode UsbioStatusFirst = 0xE0002001;
inline constexpr StatusCode UsbioStatusLast = UsbioStatusOutOfMemory;

// The udev rule that packaging/ installs; the access-denied text names it.
inline constexpr char UsbioUdevRuleName[] = "70-kelvora.rules";

// The status for a libusb result: 0 for success (and for a byte count), else one of the
// component's own failure codes.
StatusCode StatusFromLibusbResult(int libusbResult);

// The text for any status; a code that is not known shows as 0x%08X.
std::string StatusTextFor(StatusCode status);

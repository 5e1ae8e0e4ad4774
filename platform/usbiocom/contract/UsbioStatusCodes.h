// SPDX-License-Identifier: MIT
#pragma once
// The status codes that the component's operations report, for programs that must tell one
// failure from another (a timeout, say) without reading texts.

#include "platform/com/Com.h"

// Status of a device operation: 0 is success, anything else a failure that StatusText explains.
using StatusCode = ULONG;

inline constexpr StatusCode UsbioStatusSuccess = 0;

// One code for each thing the user or the caller must do differently.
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

inline constexpr StatusCode UsbioStatusFirst = UsbioStatusAccessDenied;
inline constexpr StatusCode UsbioStatusLast = UsbioStatusOutOfMemory;

// The source that the component's error info names.
inline constexpr char UsbioErrorSource[] = "USB driver component";

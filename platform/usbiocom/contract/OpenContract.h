// SPDX-License-Identifier: MIT
#pragma once
// What the program's open and the component agree on: the driver interface whose devices
// ListDevices lists, and the three results of the open besides 0, which the program reports and
// the component's StatusText explains.

#include "platform/usbiocom/contract/IUSBIOInterface3.h"

// In the braced text form that ListDevices takes; either case names the same interface.
inline constexpr char DriverInterfaceGuid[] = "{325ddf96-938c-11d3-9e34-0080c82727f4}";

// The component could not be found or created, or lacks IUSBIOInterface3.
inline constexpr StatusCode StatusComponentMissing = 0xE0001000;
// The component listed no USB device at all.
inline constexpr StatusCode StatusNoDevices = 0xE000100A;
// Devices were listed, none of them a Kelvora that could be opened and read.
inline constexpr StatusCode StatusDeviceNotFound = 0xE0000006;

// SPDX-License-Identifier: MIT
#pragma once
// What the program's open and the component agree on: the driver interface whose devices
// ListDevices lists, the Kelvora's identity, and the three results of the open besides 0, which the
// program reports and the component's StatusText explains.

#include <cstdint>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"

// In the braced text form that ListDevices takes; either case names the same interface.
inline constexpr char DriverInterfaceGuid[] = "{325ddf96-938c-11d3-9e34-0080c82727f4}";

// The Kelvora, among the devices listed for that interface: the vendor and product ID of its
// USB device descriptor.
inline constexpr std::uint16_t TargetVendorId = 0x16C0;
inline constexpr std::uint16_t TargetProductId = 0x05DC;
// Where the descriptor holds them: each in two bytes, low byte first, the vendor's at bytes 8
// and 9 and the product's at 10 and 11. A shorter descriptor holds no IDs.
inline constexpr LONG DescriptorVendorIdOffset = 8;
inline constexpr LONG DescriptorProductIdOffset = 10;
inline constexpr LONG DescriptorIdsEnd = 12;

// The component could not be found or created, or lacks IUSBIOInterface3.
inline constexpr StatusCode StatusComponentMissing = 0xE0001000;
// The component listed no USB device at all.
inline constexpr StatusCode StatusNoDevices = 0xE000100A;
// Devices were listed, none of them a Kelvora that could be opened and read.
inline constexpr StatusCode StatusDeviceNotFound = 0xE0000006;

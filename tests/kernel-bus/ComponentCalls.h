// SPDX-License-Identifier: MIT
#pragma once
// The component as the programs in the kernel-bus guest drive it: one call each, with what the
// call left behind, and the walk that attaches the Kelvora.

#include <cstdint>
#include <vector>

#include "platform/usbiocom/UsbioComponent.h"

namespace kelvora::kernelbus {

inline constexpr std::uint16_t kKelvoraVendor = 0x16C0;
inline constexpr std::uint16_t kKelvoraProduct = 0x05DC;
inline constexpr LONG kEcho = 0;
inline constexpr LONG kGetStatus = 1;
inline constexpr LONG kSetBit = 2;
inline constexpr LONG kResetBit = 3;

struct Answer {
    StatusCode status = 0xFFFFFFFF;
    LONG count = -1;
    std::vector<std::uint8_t> bytes;  // the first `count` elements of the array afterwards
};

// A new instance with its own libusb session; nullptr when libusb cannot start.
ComPtr<UsbioComponent> MakeComponent(unsigned requestTimeoutMs = UsbioOptions{}.requestTimeoutMs);

LONG ListDevices(IUSBIOInterface3& component);

// The device's request as the program sends it (vendor, to the device, short answer accepted).
Answer Request(IUSBIOInterface3& component, LONG request, LONG value, LONG index, LONG count);
// The same with the recipient and the request type given (a short answer accepted).
Answer RequestTo(IUSBIOInterface3& component, LONG recipient, LONG requestType, LONG request,
                 LONG value, LONG index, LONG count);

Answer ReadDescriptor(IUSBIOInterface3& component);

// Attaches the first listed device whose descriptor carries the Kelvora's IDs; its index, or -1
// with nothing attached. `firstFailure` gets the first attach status that was not 0.
LONG AttachKelvora(IUSBIOInterface3& component, StatusCode* firstFailure = nullptr);

}  // namespace kelvora::kernelbus

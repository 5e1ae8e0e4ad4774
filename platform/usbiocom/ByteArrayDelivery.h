// SPDX-License-Identifier: MIT
#pragma once
// Handing bytes back through a caller's in-out byte array: the caller's array is used when it
// is large enough, else replaced; nothing is ever written past an array's end.

#include <cstddef>
#include <cstdint>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"

// Makes `*array` hold at least `count` elements, replacing a missing or smaller array with a
// new one of `count` elements (the old one destroyed); for 0 elements it changes nothing. Returns
// 0, UsbioStatusOutOfMemory, or UsbioStatusArrayUnusable when the old array cannot be destroyed (it
// is locked); the caller's array is left as it was on failure.
StatusCode EnsureArrayHolds(SAFEARRAY** array, std::size_t count);

// Copies `count` bytes to the array from element 0, replacing it as EnsureArrayHolds does.
StatusCode DeliverBytes(SAFEARRAY** array, const std::uint8_t* bytes, std::size_t count);

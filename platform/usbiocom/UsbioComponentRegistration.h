// SPDX-License-Identifier: MIT
#pragma once
// Registers the component with the runtime, as installing it would: afterwards
// CoCreateInstance(CLSID_USBIOInterface3, ...) makes instances of it.

#include "platform/usbiocom/UsbioOptions.h"
#include "platform/usbiocom/contract/IUSBIOInterface3.h"

// Registers a class factory for CLSID_USBIOInterface3; `*cookie` is for the revoke.
HRESULT RegisterUSBIOComponent(DWORD* cookie);
// The same with instances made with `options` (tests: a short timeout, a failing libusb start).
HRESULT RegisterUSBIOComponent(DWORD* cookie, const UsbioOptions& options);
HRESULT RevokeUSBIOComponent(DWORD cookie);

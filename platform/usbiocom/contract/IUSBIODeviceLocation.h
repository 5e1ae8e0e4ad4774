// SPDX-License-Identifier: MIT
#pragma once
// A second interface of the USB driver component: where a listed device sits on the bus, so that
// a program can tell identical devices apart by the port they are plugged into. Reached with
// QueryInterface from IUSBIOInterface3; a component without it simply does not answer to it.

#include "platform/com/Com.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"

inline constexpr IID IID_IUSBIODeviceLocation = MakeGuid("{04EE0924-F718-47DF-82CE-430E0B2C2B3F}");

struct IUSBIODeviceLocation : IUnknown {
    static constexpr InterfaceId<IUSBIODeviceLocation> Iid{IID_IUSBIODeviceLocation};

    // The bus number and the port path (port numbers from the root hub down, joined by dots,
    // as "1.4") of the device at `deviceNumber` of the last ListDevices list, from 0. A number
    // outside the list gives UsbioStatusIndexOutsideList, bus 0 and an empty path.
    virtual HRESULT STDMETHODCALLTYPE DeviceLocation(LONG deviceNumber, LONG* busNumber,
                                                     BSTR* portPath, StatusCode* status) = 0;

  protected:
    ~IUSBIODeviceLocation() = default;
};

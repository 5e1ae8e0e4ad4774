// SPDX-License-Identifier: MIT
#pragma once
// A third interface of the USB driver component: the vendor and product ID a listed device is
// listed with, known without opening it, so that a program can name a device that it may not
// open (access denied) or could not read. Reached with QueryInterface from IUSBIOInterface3; a
// component without it simply does not answer to it.

#include "platform/com/Com.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"

inline constexpr IID IID_IUSBIOListedIds = MakeGuid("{58B5B1D1-9D97-4568-AFDA-D4B36894BDEC}");

struct IUSBIOListedIds : IUnknown {
    static constexpr InterfaceId<IUSBIOListedIds> Iid{IID_IUSBIOListedIds};

    // The IDs of the device at `deviceNumber` of the last ListDevices list, from 0, as the
    // system keeps them from its descriptor. A number outside the list gives
    // UsbioStatusIndexOutsideList, IDs the system does not know UsbioStatusIoError; both leave
    // 0 and 0.
    virtual HRESULT STDMETHODCALLTYPE ListedIds(LONG deviceNumber, LONG* vendorId, LONG* productId,
                                                StatusCode* status) = 0;

  protected:
    ~IUSBIOListedIds() = default;
};

// SPDX-License-Identifier: MIT
#pragma once
// The program's wrapper of the USB driver component: one connection, and the component's
// operations as the program calls them. Every operation connects first when no interface is
// held; a failure of the call itself raises EOleSysError.

#include "driver/OleError.h"
#include "driver/OleServer.h"
#include "platform/usbiocom/contract/IUSBIODeviceLocation.h"
#include "platform/usbiocom/contract/IUSBIOInterface3.h"
#include "platform/usbiocom/contract/IUSBIOListedIds.h"

class TUSBIOInterface3 : public TOleServer {
  public:
    TUSBIOInterface3();

    void ListDevices(BSTR driverInterfaceGuid, LONG* numberOfDevices);
    void AttachDevice(LONG deviceNumber, StatusCode* status);
    void DetachDevice();
    void ReadDeviceDescriptor(SAFEARRAY** descriptor, LONG* byteCount, StatusCode* status);
    void ControlInRequest(SAFEARRAY** buffer, LONG* byteCount, LONG recipient, LONG requestType,
                          LONG flags, LONG reserved, LONG request, LONG value, LONG index,
                          StatusCode* status);
    void StatusText(StatusCode status, BSTR* text);
    // The full text of a status from the component's detail interface. Returns false, leaving
    // `*text` empty, when the component offers no such interface.
    bool StatusDetail(StatusCode status, BSTR* text);

    // Where the device at `deviceNumber` of the last list sits, through the component's second
    // interface; false (nothing written) when the component does not offer it.
    bool DeviceLocation(LONG deviceNumber, LONG* busNumber, BSTR* portPath, StatusCode* status);

    // The IDs the device at `deviceNumber` of the last list is listed with, without opening it,
    // through the component's third interface; false (nothing written) when it does not offer it.
    bool ListedIds(LONG deviceNumber, LONG* vendorId, LONG* productId, StatusCode* status);

  private:
    IUSBIOInterface3* DefaultInterface();
    // One of the component's further interfaces: false when it does not offer it; any other
    // failure to answer raises.
    template <typename Interface>
    bool AskFor(ComPtr<Interface>* further) {
        const HRESULT asked = ComPtr<IUnknown>(DefaultInterface()).As(further);
        if (asked == E_NOINTERFACE) return false;
        OleCheck(asked);
        return true;
    }
};

// SPDX-License-Identifier: MIT
#include "driver/USBIOCOMLib_TLB.h"

#include "driver/OleError.h"
#include "platform/usbiocom/contract/IUSBIOStatusDetail.h"

// Forwards each operation to the component and turns a failed HRESULT into an EOleSysError through
// OleCheck. The basic operations go through DefaultInterface, which connects on first use; the
// three optional ones ask for a further interface through AskFor and return false when it is not
// offered. A StatusCode argument is a separate channel: nothing here inspects it, so a call that
// raises nothing can still have delivered a status the caller must check.
TUSBIOInterface3::TUSBIOInterface3()
    : TOleServer(CLSID_USBIOInterface3, IID_IUSBIOInterface3, DIID_IUSBIOInterface3Events) {}

// The pointer is borrowed: the base class holds the reference, so it must not be kept past
// Disconnect. Error info is cleared after connecting, not before, so that leftovers of the
// connection cannot supply the text of the next call's failure either.
IUSBIOInterface3* TUSBIOInterface3::DefaultInterface() {
    IUnknown* held = ConnectedInterface();
    SetErrorInfo(0, nullptr);  // error info left by an earlier call is not this call's
    // QueryInterface handed it out for IID_IUSBIOInterface3: it is that interface's table, whose
    // first three methods are IUnknown's. No run-time type check can see across a component's
    // boundary.
    return static_cast<  // NOLINT(cppcoreguidelines-pro-type-static-cast-downcast)
        IUSBIOInterface3*>(held);
}

void TUSBIOInterface3::ListDevices(BSTR driverInterfaceGuid, LONG* numberOfDevices) {
    OleCheck(DefaultInterface()->ListDevices(driverInterfaceGuid, numberOfDevices));
}

void TUSBIOInterface3::AttachDevice(LONG deviceNumber, StatusCode* status) {
    OleCheck(DefaultInterface()->AttachDevice(deviceNumber, status));
}

// Like the others this connects when no interface is held, so a caller that only wants to clean up
// tests IsConnected first, as TKelvoraForm::FormClose does.
void TUSBIOInterface3::DetachDevice() {
    OleCheck(DefaultInterface()->DetachDevice());
}

void TUSBIOInterface3::ReadDeviceDescriptor(SAFEARRAY** descriptor, LONG* byteCount,
                                            StatusCode* status) {
    OleCheck(DefaultInterface()->ReadDeviceDescriptor(descriptor, byteCount, status));
}

void TUSBIOInterface3::ControlInRequest(SAFEARRAY** buffer, LONG* byteCount, LONG recipient,
                                        LONG requestType, LONG flags, LONG reserved, LONG request,
                                        LONG value, LONG index, StatusCode* status) {
    OleCheck(DefaultInterface()->ControlInRequest(buffer, byteCount, recipient, requestType, flags,
                                                  reserved, request, value, index, status));
}

void TUSBIOInterface3::StatusText(StatusCode status, BSTR* text) {
    OleCheck(DefaultInterface()->StatusText(status, text));
}

bool TUSBIOInterface3::StatusDetail(StatusCode status, BSTR* text) {
    *text = nullptr;
    ComPtr<IUSBIOStatusDetail> detail;
    // False means E_NOINTERFACE and nothing else; AskFor raises for other failures.
    if (!AskFor(&detail)) return false;
    OleCheck(detail->StatusDetail(status, text));
    return true;
}

// Unlike StatusDetail, this clears no output before asking, so after false the caller's variables
// hold what they held before.
bool TUSBIOInterface3::DeviceLocation(LONG deviceNumber, LONG* busNumber, BSTR* portPath,
                                      StatusCode* status) {
    ComPtr<IUSBIODeviceLocation> location;
    if (!AskFor(&location)) return false;
    OleCheck(location->DeviceLocation(deviceNumber, busNumber, portPath, status));
    return true;
}

bool TUSBIOInterface3::ListedIds(LONG deviceNumber, LONG* vendorId, LONG* productId,
                                 StatusCode* status) {
    ComPtr<IUSBIOListedIds> listed;
    // The local ComPtr holds the further interface for this one call; the next call asks the
    // component again.
    if (!AskFor(&listed)) return false;
    OleCheck(listed->ListedIds(deviceNumber, vendorId, productId, status));
    return true;
}

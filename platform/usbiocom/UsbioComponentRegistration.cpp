// SPDX-License-Identifier: MIT
#include "platform/usbiocom/UsbioComponentRegistration.h"

#include "platform/usbiocom/UsbioComponent.h"

// Puts a class factory for the component into COM's class table and takes it out again by the
// cookie handed back at registration.
HRESULT RegisterUSBIOComponent(DWORD* cookie) {
    return RegisterUSBIOComponent(cookie, {});
}

HRESULT RegisterUSBIOComponent(DWORD* cookie, const UsbioOptions& options) {
    if (!cookie) {
        return ReportError(E_POINTER, UsbioErrorSource,
                           "RegisterUSBIOComponent: the cookie pointer is missing.");
    }
    // The options are captured by value because the factory makes instances after this call has
    // returned. Detach passes each new instance's reference on to the factory.
    auto factory = MakeClassFactory([options](HRESULT* failure) -> IUnknown* {
        ComPtr<UsbioComponent> made = UsbioComponent::Create(options, failure);
        return made ? static_cast<IUSBIOInterface3*>(made.Detach()) : nullptr;
    });
    return CoRegisterClassObject(CLSID_USBIOInterface3, factory.Get(), CLSCTX_INPROC_SERVER,
                                 REGCLS_MULTIPLEUSE, cookie);
}

HRESULT RevokeUSBIOComponent(DWORD cookie) {
    return CoRevokeClassObject(cookie);
}

// SPDX-License-Identifier: MIT
#include "bench/ComponentEcho.h"

#include "platform/usbiocom/UsbioComponentRegistration.h"
#include "tests/support/ComponentWalk.h"

namespace kelvora::bench {

// A RegisteredComponent must exist before an AttachedComponent is made and outlive it, since
// creation by class ID needs both COM and the registration; Echo then runs on the attached
// instance.
RegisteredComponent::RegisteredComponent() {
    if (FAILED(CoInitialize(nullptr))) throw CannotMeasure("cannot initialise COM");
    if (FAILED(RegisterUSBIOComponent(&cookie_))) {
        // The destructor does not run when a constructor throws, so COM is released here.
        CoUninitialize();
        throw CannotMeasure("cannot register the component");
    }
}

RegisteredComponent::~RegisteredComponent() {
    // Revoked first, while COM is still initialised on this thread.
    RevokeUSBIOComponent(cookie_);
    CoUninitialize();
}

namespace {

constexpr std::uint16_t KelvoraVendor = 0x16C0;
constexpr std::uint16_t KelvoraProduct = 0x05DC;
constexpr LONG EchoRequest = 0;

void Check(HRESULT result, const char* what) {
    if (FAILED(result)) throw CannotMeasure(std::string("cannot ") + what);
}

}  // namespace

AttachedComponent::AttachedComponent() {
    Check(CoCreateInstance(CLSID_USBIOInterface3, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IUSBIOInterface3, component_.ReleaseAndGetAddressOfVoid()),
          "create the component");
    if (kelvora::testing::AttachFirstWithIds(*component_.Get(), KelvoraVendor, KelvoraProduct) < 0)
        throw CannotMeasure("the component lists no Kelvora");
}

bool AttachedComponent::Echo(std::uint16_t value) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 2);
    LONG count = 2;
    StatusCode status = 0;
    component_->ControlInRequest(&array, &count, USBIO_RECIPIENT_DEVICE, USBIO_REQUEST_TYPE_VENDOR,
                                 USBIO_FLAG_SHORT_TRANSFER_OK, 0, EchoRequest, value, 0, &status);
    std::uint8_t answer = 0;
    LONG first = 0;
    // Read before the array is destroyed; the call took its address, so both steps use whatever it
    // now points to.
    const bool read = SafeArrayGetElement(array, &first, &answer) == S_OK;
    SafeArrayDestroy(array);
    // Only the low byte is compared: 0x0134 expects 0x34. For 0x0100 the expected byte is 0, which
    // an unfilled array also holds, so count must show that a byte arrived.
    return status == 0 && count >= 1 && read && answer == (value & 0xFF);
}

}  // namespace kelvora::bench

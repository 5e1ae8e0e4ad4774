// SPDX-License-Identifier: MIT
#include "tests/kernel-bus/ComponentCalls.h"

namespace kelvora::kernelbus {

namespace {

// Turns calls on the component into plain values: a request makes its byte array, passes it in,
// and returns the status, the count written back and the bytes left in the array. AttachKelvora
// builds on this to try the listed devices one after another and stay attached to the first whose
// descriptor carries the right IDs.
constexpr char kDriverGuid[] = "{325ddf96-938c-11d3-9e34-0080c82727f4}";
constexpr LONG kDescriptorArraySize = 4096;

// Takes ownership of the array and destroys it before returning. An index beyond the end makes
// SafeArrayGetElement fail, so a count of 5 for an array of 2 gives 2 bytes.
std::vector<std::uint8_t> TakeBytes(SAFEARRAY* array, LONG count) {
    std::vector<std::uint8_t> bytes;
    for (LONG i = 0; array != nullptr && i < count; ++i) {
        std::uint8_t byte = 0;
        if (SafeArrayGetElement(array, &i, &byte) != S_OK) break;
        bytes.push_back(byte);
    }
    SafeArrayDestroy(array);
    return bytes;
}

}  // namespace

ComPtr<UsbioComponent> MakeComponent(unsigned requestTimeoutMs) {
    UsbioOptions options;
    options.requestTimeoutMs = requestTimeoutMs;
    HRESULT failure = E_UNEXPECTED;
    return UsbioComponent::Create(options, &failure);
}

LONG ListDevices(IUSBIOInterface3& component) {
    const BStr guid(kDriverGuid);
    LONG count = -1;
    if (component.ListDevices(guid.Get(), &count) != S_OK) return -1;
    return count;
}

Answer Request(IUSBIOInterface3& component, LONG request, LONG value, LONG index, LONG count) {
    return RequestTo(component, USBIO_RECIPIENT_DEVICE, USBIO_REQUEST_TYPE_VENDOR, request, value,
                     index, count);
}

Answer RequestTo(IUSBIOInterface3& component, LONG recipient, LONG requestType, LONG request,
                 LONG value, LONG index, LONG count) {
    SAFEARRAY* array =
        count > 0 ? SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count)) : nullptr;
    Answer answer;
    answer.count = count;
    // The array goes in by address, so the bytes are read from whatever array the call leaves
    // there.
    component.ControlInRequest(&array, &answer.count, recipient, requestType,
                               USBIO_FLAG_SHORT_TRANSFER_OK, 0, request, value, index,
                               &answer.status);
    answer.bytes = TakeBytes(array, answer.count);
    return answer;
}

Answer ReadDescriptor(IUSBIOInterface3& component) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, kDescriptorArraySize);
    Answer answer;
    answer.count = kDescriptorArraySize;
    component.ReadDeviceDescriptor(&array, &answer.count, &answer.status);
    answer.bytes = TakeBytes(array, answer.count);
    return answer;
}

LONG AttachKelvora(IUSBIOInterface3& component, StatusCode* firstFailure) {
    const LONG count = ListDevices(component);
    for (LONG index = 0; index < count; ++index) {
        StatusCode status = 0;
        component.AttachDevice(index, &status);
        if (status != 0) {
            // The caller must set this to 0 beforehand, or no failure is recorded.
            if (firstFailure != nullptr && *firstFailure == 0) *firstFailure = status;
            continue;
        }
        const Answer descriptor = ReadDescriptor(component);
        // The IDs are little-endian: bytes C0 16 give 0xC0 | 0x16 << 8 = 0x16C0. The size check
        // comes first, so a short answer is not indexed past its end.
        if (descriptor.status == 0 && descriptor.bytes.size() >= 12 &&
            (descriptor.bytes[8] | descriptor.bytes[9] << 8) == kKelvoraVendor &&
            (descriptor.bytes[10] | descriptor.bytes[11] << 8) == kKelvoraProduct) {
            return index;
        }
        component.DetachDevice();
    }
    return -1;
}

}  // namespace kelvora::kernelbus

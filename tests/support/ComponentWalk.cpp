// SPDX-License-Identifier: MIT
#include "tests/support/ComponentWalk.h"

#include <array>

#include "platform/usbiocom/contract/OpenContract.h"

namespace kelvora::testing {

namespace {

// As the program reads it: far more than the 18 bytes of a device descriptor.
constexpr ULONG DescriptorBufferSize = 4096;

}  // namespace

std::optional<std::pair<std::uint16_t, std::uint16_t>> AttachedDeviceIds(
    IUSBIOInterface3& component) {
    // The call may put a different array behind this pointer, so the one held afterwards is
    // destroyed.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, DescriptorBufferSize);
    LONG count = static_cast<LONG>(DescriptorBufferSize);
    // Starts non-zero, so a call that leaves it unset counts as a failed read.
    StatusCode status = 0xFFFFFFFF;
    const HRESULT read = component.ReadDeviceDescriptor(&array, &count, &status);
    std::array<std::uint8_t, 4> ids{};  // idVendor and idProduct, low byte first
    bool copied = array != nullptr;
    for (LONG i = 0; copied && i < static_cast<LONG>(ids.size()); ++i) {
        LONG at = 8 + i;
        copied = SafeArrayGetElement(array, &at, &ids.at(static_cast<std::size_t>(i))) == S_OK;
    }
    // Comes before the checks, so that the failure return frees the array too.
    SafeArrayDestroy(array);
    if (FAILED(read) || status != 0 || count < 12 || !copied) return std::nullopt;
    // Bytes C0 16 DC 05 at offsets 8 to 11 give the pair 0x16C0, 0x05DC.
    return std::pair{static_cast<std::uint16_t>(ids[0] | ids[1] << 8),
                     static_cast<std::uint16_t>(ids[2] | ids[3] << 8)};
}

LONG AttachFirstWithIds(IUSBIOInterface3& component, std::uint16_t vendor, std::uint16_t product) {
    const BStr guid(DriverInterfaceGuid);
    LONG count = 0;
    if (FAILED(component.ListDevices(guid.Get(), &count))) return -1;
    for (LONG index = 0; index < count; ++index) {
        StatusCode status = 0xFFFFFFFF;
        // The IDs are read only after a successful attach; an empty result never equals the wanted
        // pair, so an unreadable descriptor counts as no match.
        if (SUCCEEDED(component.AttachDevice(index, &status)) && status == 0 &&
            AttachedDeviceIds(component) == std::pair{vendor, product}) {
            return index;
        }
        // Also runs after a failed attach, so the next index starts with nothing attached.
        component.DetachDevice();
    }
    return -1;
}

}  // namespace kelvora::testing

// SPDX-License-Identifier: MIT
#include "platform/usbiocom/ByteArrayDelivery.h"

#include <cstring>

#include "platform/usbiocom/UsbioStatus.h"

// Delivers bytes into a caller's array, first swapping in a new one if it is too small. The
// replacement is created before the old array is destroyed, so either failure leaves the caller's
// pointer unchanged.
StatusCode EnsureArrayHolds(SAFEARRAY** array, std::size_t count) {
    // No data needs no array: a missing one stays missing.
    if (count == 0 || SafeArrayElementCount(*array) >= count) return UsbioStatusSuccess;
    SAFEARRAY* replacement = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
    if (!replacement) return UsbioStatusOutOfMemory;
    if (FAILED(SafeArrayDestroy(*array))) {
        SafeArrayDestroy(replacement);
        return UsbioStatusArrayUnusable;
    }
    *array = replacement;
    return UsbioStatusSuccess;
}

StatusCode DeliverBytes(SAFEARRAY** array, const std::uint8_t* bytes, std::size_t count) {
    if (const StatusCode made = EnsureArrayHolds(array, count); made != UsbioStatusSuccess) {
        return made;
    }
    // The array may still be null here, and SafeArrayAccessData would reject it.
    if (count == 0) return UsbioStatusSuccess;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(*array, &data))) return UsbioStatusArrayUnusable;
    std::memcpy(data, bytes, count);
    // A lock left behind would make SafeArrayDestroy fail.
    SafeArrayUnaccessData(*array);
    return UsbioStatusSuccess;
}

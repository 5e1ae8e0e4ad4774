// SPDX-License-Identifier: MIT
#pragma once
// The arguments of one ControlInRequest, built up by name, for the component's tests and for the
// tests of the setup packet that the component makes from them.

#include <optional>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"

// The Kelvora's vendor requests.
inline constexpr LONG Echo = 0;
inline constexpr LONG GetStatus = 1;
inline constexpr LONG SetBit = 2;
inline constexpr LONG ResetBit = 3;

// The arguments of a ControlInRequest; the defaults are the program's: a vendor request to the
// device that may answer short.
struct InRequest {
    LONG request = Echo;
    LONG value = 0;
    LONG index = 0;
    LONG count = 2;
    LONG recipient = USBIO_RECIPIENT_DEVICE;
    LONG requestType = USBIO_REQUEST_TYPE_VENDOR;
    LONG flags = USBIO_FLAG_SHORT_TRANSFER_OK;
    LONG reserved = 0;
    // Elements of the caller's array; nothing for a missing array. Set with ArraySize.
    std::optional<ULONG> arraySize;  // default: `count` (0 when negative)
    bool arraySizeGiven = false;

    InRequest& Request(LONG code) { return Set(request, code); }
    InRequest& Value(LONG v) { return Set(value, v); }
    InRequest& Index(LONG i) { return Set(index, i); }
    InRequest& Count(LONG c) { return Set(count, c); }
    InRequest& Recipient(LONG r) { return Set(recipient, r); }
    InRequest& RequestType(LONG t) { return Set(requestType, t); }
    InRequest& Flags(LONG f) { return Set(flags, f); }
    InRequest& Reserved(LONG r) { return Set(reserved, r); }
    InRequest& ArraySize(std::optional<ULONG> size) {
        arraySizeGiven = true;
        return Set(arraySize, size);
    }

  private:
    template <typename T, typename V>
    InRequest& Set(T& field, V v) {
        field = v;
        return *this;
    }
};

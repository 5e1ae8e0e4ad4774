// SPDX-License-Identifier: MIT
#include "device/ByteArray.h"

#include <new>

// Owns one request's SAFEARRAY of bytes, indexed from 0; a negative count makes an empty array.
ByteArray::ByteArray(LONG count)
    : array_(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count < 0 ? 0 : count))) {
    if (!array_) throw std::bad_alloc();
}

ByteArray::~ByteArray() {
    SafeArrayDestroy(array_);
}

std::optional<std::uint8_t> ByteArray::Element(LONG index) const {
    std::uint8_t element = 0;
    // The component may have put null in the variable.
    if (!array_ || FAILED(SafeArrayGetElement(array_, &index, &element))) return std::nullopt;
    return element;
}

bool ByteArray::Has(LONG index) const {
    LONG lower = 0;
    LONG upper = -1;
    if (!array_ || FAILED(SafeArrayGetLBound(array_, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array_, 1, &upper))) {
        return false;
    }
    return index >= lower && index <= upper;
}

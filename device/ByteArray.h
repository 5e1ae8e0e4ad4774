// SPDX-License-Identifier: MIT
#pragma once
// The data buffer of one request: made with as many elements as the request's byte count and
// destroyed on every path, whatever array the component left in the variable.

#include <cstdint>
#include <optional>

#include "platform/com/Com.h"

class ByteArray {
  public:
    // Raises std::bad_alloc when the runtime cannot make the array.
    explicit ByteArray(LONG count);
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;
    ~ByteArray();

    // The variable that the component receives by reference and may replace.
    SAFEARRAY** Reference() { return &array_; }
    // Whether the array the variable holds now has an element `index`; its contents are not read.
    bool Has(LONG index) const;
    // Element `index` of the array the variable holds now; nothing when there is no such element.
    std::optional<std::uint8_t> Element(LONG index) const;

  private:
    SAFEARRAY* array_;
};

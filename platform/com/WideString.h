// SPDX-License-Identifier: MIT
#pragma once
// Wide strings as components hand them over: UTF-16, allocated by one side and released by the
// other, with their length kept (on Windows the system's BSTR, whose OLECHAR is wchar_t; here a
// stand-in with char16_t, the same 16 bits). The program's 8-bit text is UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/com/ComResult.h"

#ifndef _WIN32
using OLECHAR = char16_t;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);  // nullptr counts as the empty string

// How many wide strings exist now, in this process.
std::size_t SysStringLiveCount();
#endif

static_assert(sizeof(OLECHAR) == 2, "wide strings are UTF-16");
using OleString = std::basic_string<OLECHAR>;

// Conversions between the program's 8-bit text and wide strings. Malformed input becomes
// U+FFFD (or "?" in 8-bit text) rather than being dropped.
BSTR SysAllocStringFromUtf8(std::string_view text);
std::string WideToNarrow(const OLECHAR* text, std::size_t length);
std::string BstrToNarrow(BSTR text);
OleString NarrowToWide(std::string_view text);

// Owns one wide string; releases it on every path.
class BStr {
  public:
    BStr() = default;
    explicit BStr(std::string_view text) : text_(SysAllocStringFromUtf8(text)) {}
    BStr(const BStr&) = delete;
    BStr& operator=(const BStr&) = delete;
    ~BStr() { SysFreeString(text_); }

    BSTR Get() const { return text_; }
    // Releases what it holds and hands out the slot for an out-parameter.
    BSTR* ReleaseAndGetAddressOf() {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    std::string Narrow() const { return BstrToNarrow(text_); }

  private:
    BSTR text_ = nullptr;
};

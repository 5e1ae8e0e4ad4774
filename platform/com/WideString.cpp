// SPDX-License-Identifier: MIT
#include "platform/com/WideString.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The lead byte takes the top bits and each later byte six more: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void AppendUtf16(OleString& out, char32_t code) {
    if (code < 0x10000) {
        out += static_cast<OLECHAR>(code);
    } else {
        code -= 0x10000;
        out += static_cast<OLECHAR>(0xD800 | code >> 10);
        out += static_cast<OLECHAR>(0xDC00 | (code & 0x3FF));
    }
}

}  // namespace

#ifndef _WIN32
namespace {

// Allocates length-prefixed UTF-16 strings and converts between UTF-8 and UTF-16. A string is one
// malloc block, and callers hold a pointer to its characters, just past the header; length lookup
// and freeing step back from there, so they need a pointer that came from the allocation functions
// here. Conversions work one code point at a time and replace malformed input instead of failing.
// An atomic counter rises with each allocation and falls with each free.
std::atomic<std::size_t> liveStrings{0};

// The length is kept in front of the characters, which end with a terminating 0.
struct Header {
    UINT length;
};

Header* HeaderOf(BSTR text) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the header precedes the text
    return reinterpret_cast<Header*>(text) - 1;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // A wide string is one block, length in front: freed by SysFreeString, not by an owner.
    void* block = std::malloc(  // NOLINT(cppcoreguidelines-no-malloc)
        sizeof(Header) + (static_cast<std::size_t>(length) + 1) * sizeof(OLECHAR));
    if (!block) return nullptr;
    auto* header = static_cast<Header*>(block);
    header->length = length;
    auto* chars =
        reinterpret_cast<OLECHAR*>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
            header + 1);
    if (text && length > 0)
        std::memcpy(chars, text, length * sizeof(OLECHAR));
    else if (length > 0)
        std::memset(chars, 0, length * sizeof(OLECHAR));
    chars[length] = 0;
    ++liveStrings;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    UINT length = 0;
    while (text[length] != 0)
        ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
    if (!text) return;
    std::free(HeaderOf(text));  // NOLINT(cppcoreguidelines-no-malloc): allocated as one block
    --liveStrings;
}

UINT SysStringLen(BSTR text) {
    return text ? HeaderOf(text)->length : 0;
}

std::size_t SysStringLiveCount() {
    return liveStrings.load();
}
#endif

OleString NarrowToWide(std::string_view text) {
    OleString out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            out += static_cast<OLECHAR>(0xFFFD);
            ++i;
            continue;
        }
        bool valid = true;
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            if (i + k >= text.size()) {
                valid = false;
                break;
            }
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                code = code << 6 | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (!valid || code < smallest[extra] || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            out += static_cast<OLECHAR>(0xFFFD);
            ++i;
            continue;
        }
        AppendUtf16(out, code);
        i += extra + 1;
    }
    return out;
}

std::string WideToNarrow(const OLECHAR* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const auto unit = static_cast<char16_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += '?';
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string BstrToNarrow(BSTR text) {
    return text ? WideToNarrow(text, SysStringLen(text)) : std::string();
}

BSTR SysAllocStringFromUtf8(std::string_view text) {
    const OleString wide = NarrowToWide(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

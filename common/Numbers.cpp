// SPDX-License-Identifier: MIT
#include "common/Numbers.h"

#include <charconv>
#include <cstdio>

#include "common/Json.h"

// Converts between numbers and text: a strict parse that gives nothing instead of a partial
// result, the message for a refusal, and a rendering with fixed decimals. The message fits the
// refusal only if it gets the same bounds and base as the parse.
std::optional<std::uint64_t> ReadWholeNumber(std::string_view text, std::uint64_t lowest,
                                             std::uint64_t highest, NumberBase base) {
    int radix = base == NumberBase::HexDigits ? 16 : 10;
    if (base == NumberBase::DecimalOrHex && (text.starts_with("0x") || text.starts_with("0X"))) {
        radix = 16;
        // from_chars knows no prefix: "0x1F" goes on as "1F" and gives 31, while a bare "0x"
        // becomes empty and is refused below.
        text.remove_prefix(2);
    }
    // from_chars takes no '+', but a '-' for an unsigned type would be refused only by its
    // range: refuse both here, with blanks and an empty text.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, radix);
    // A stop before the end refuses "12a"; a number beyond 64 bits comes back as an error.
    if (error != std::errc{} || stop != end || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

std::string NotANumberText(std::string_view what, std::string_view text, std::uint64_t lowest,
                           std::uint64_t highest, NumberBase base) {
    std::string message = std::string(what) + ": '" + EscapedText(text) +
                          "' is not a whole number from " + std::to_string(lowest) + " to " +
                          std::to_string(highest);
    if (base == NumberBase::DecimalOrHex) message += " (decimal or 0x hexadecimal)";
    return message;
}

std::string Decimal(double number, int decimals) {
    char text[64];
    // A longer result is cut to 63 characters.
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    return text;
}

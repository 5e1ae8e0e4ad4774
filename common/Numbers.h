// SPDX-License-Identifier: MIT
#pragma once
// Whole numbers read from a command line, and numbers written with a fixed count of decimals.
// One rule for every program: digits only (no sign, no blanks, no fraction), in decimal, or in
// hexadecimal where that is allowed, as "0x" or "0X" and 1 or more digits of either case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class NumberBase {
    Decimal,
    // Decimal, or "0x" and hexadecimal digits.
    DecimalOrHex,
    // Hexadecimal digits alone, without "0x": a USB vendor or product ID.
    HexDigits,
};

// `text` as a whole number from `lowest` to `highest`; nothing when it is not one.
std::optional<std::uint64_t> ReadWholeNumber(std::string_view text, std::uint64_t lowest,
                                             std::uint64_t highest,
                                             NumberBase base = NumberBase::Decimal);

// "WHAT: 'TEXT' is not a whole number from LOWEST to HIGHEST", with "(decimal or 0x
// hexadecimal)" after it where hexadecimal is allowed: the answer to a number refused.
std::string NotANumberText(std::string_view what, std::string_view text, std::uint64_t lowest,
                           std::uint64_t highest, NumberBase base = NumberBase::Decimal);

// `number` with `decimals` digits after the point, in the C locale.
std::string Decimal(double number, int decimals);

// SPDX-License-Identifier: MIT
#include "daemon/PulseButtons.h"

#include <charconv>

#include "common/Json.h"

namespace {

bool IsLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A device name may be kelvora-PATH, whose path holds dots; a label holds none.
bool IsNameCharacter(char c) {
    return IsLabelCharacter(c) || c == '.';
}

// Decimal digits only, no sign and no leading zero, within [low, high].
bool ParseNumber(std::string_view text, int low, int high, int& number) {
    // At most nine digits, so the largest text let through, 999999999, fits a 32-bit int; "0"
    // passes, "07" and an empty text do not.
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    // `number` is written before the range is checked, so after a false return it may hold a value
    // out of range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc{} && end == text.data() + text.size() && number >= low &&
           number <= high;
}

}  // namespace

std::variant<ConfiguredPulse, std::string> ParsePulseEntry(std::string_view key,
                                                           std::string_view value) {
    // The last dot splits the key, since a device name may hold dots itself: "kelvora-1.2.reset"
    // gives the device "kelvora-1.2" and the label "reset".
    const auto dot = key.rfind('.');
    // A dot at either end is refused too, so neither part is ever empty.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == key.size()) {
        return std::string("a pulse is named NAME.LABEL, not \"") + std::string(key) + "\"";
    }
    ConfiguredPulse pulse{std::string(key.substr(0, dot)), std::string(key.substr(dot + 1))};
    for (const char c : pulse.device) {
        if (!IsNameCharacter(c)) {
            return "the Kelvora's name \"" + pulse.device +
                   "\" holds a character other than "
                   "letters, digits, '.', '-' and '_'";
        }
    }
    for (const char c : pulse.label) {
        if (!IsLabelCharacter(c)) {
            return "the pulse's label \"" + pulse.label +
                   "\" holds a character other than "
                   "letters, digits, '-' and '_'";
        }
    }
    const auto colon = value.find(':');
    // The missing colon must be tested first: npos + 1 wraps to 0, and the whole value would be
    // read as the milliseconds. In "3:500:1" the second part is "500:1", refused for its colon;
    // spaces are refused likewise.
    if (colon == std::string_view::npos ||
        !ParseNumber(value.substr(0, colon), 0, HighestBit, pulse.bit) ||
        !ParseNumber(value.substr(colon + 1), 1, LongestPulseMs, pulse.ms)) {
        return "a pulse is BIT:MS, the bit 0 to 7 and the milliseconds 1 to " +
               std::to_string(LongestPulseMs) + ", not \"" + std::string(value) + "\"";
    }
    return pulse;
}

// Checks no ranges itself: ParsePulseEntry has already applied the limits, HighestBit and
// LongestPulseMs.
std::string PulsePayload(const ConfiguredPulse& pulse) {
    return JsonObject().Add("bit", pulse.bit).Add("ms", pulse.ms).Text();
}

// SPDX-License-Identifier: MIT
#include "form/WholeNumber.h"

#include <charconv>

namespace {
// Trims blanks with a fixed ASCII test that no locale changes, then accepts the text only if
// from_chars consumes all that is left.
bool IsBlank(char character) {
    return character == ' ' || (character >= '\t' && character <= '\r');
}
}  // namespace

std::optional<int> WholeNumberIn(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    // from_chars takes a minus but no plus.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    int number = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
    // "12a" parses as 12 but stops before the 'a', so it is refused; "+-5" kept its plus above and
    // fails at once.
    if (failure != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return number;
}

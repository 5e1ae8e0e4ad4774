// SPDX-License-Identifier: MIT
#pragma once
// How the bit-number field reads its text, in every window.

#include <optional>
#include <string_view>

// The whole number that `text` holds, with blanks around it and an optional sign; nothing when
// it holds anything else or a number out of int's range.
std::optional<int> WholeNumberIn(std::string_view text);

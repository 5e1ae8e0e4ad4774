// SPDX-License-Identifier: MIT
#pragma once
// The JSON the service writes: a string quoted and escaped.

#include <string>
#include <string_view>

std::string JsonString(std::string_view text);

// SPDX-License-Identifier: MIT
#pragma once
// The JSON the service writes: a string quoted and escaped, a status code in hexadecimal.

#include <cstdint>
#include <string>
#include <string_view>

std::string JsonString(std::string_view text);
// "0xE0002002"
std::string StatusCodeHex(std::uint32_t code);
// The eight bits, most significant first: "10000101".
std::string BitsText(std::uint8_t value);

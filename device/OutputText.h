// SPDX-License-Identifier: MIT
#pragma once
// The texts that the window's callers print for a device's answers: kelvoractl and kelvorad
// write a status code and the output bits the same way.

#include <cstdint>
#include <string>

// "0xE0002003": a status code as the component's texts show it.
std::string StatusCodeText(std::uint32_t status);
// "00000101": the eight output bits, most significant first.
std::string BitsHighFirst(std::uint8_t value);

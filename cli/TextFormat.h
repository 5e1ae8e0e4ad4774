// SPDX-License-Identifier: MIT
#pragma once
// How kelvoractl writes numbers, in its plain output and in JSON alike.

#include <cstdint>
#include <string>

// `number` with `decimals` digits after the point, in the C locale.
std::string Decimal(double number, int decimals);
// "0xE0002003": a status code as the component's texts show it.
std::string StatusCodeText(std::uint32_t status);
// "16c0": a USB vendor or product ID.
std::string UsbIdText(std::uint16_t id);
// "00000101": the eight bits of a byte, most significant first.
std::string BitsHighFirst(std::uint8_t value);

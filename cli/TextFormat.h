// SPDX-License-Identifier: MIT
#pragma once
// How kelvoractl writes numbers, in its plain output and in JSON alike.

#include <cstdint>
#include <string>

// `number` with `decimals` digits after the point, in the C locale.
std::string Decimal(double number, int decimals);
// "16c0": a USB vendor or product ID.
std::string UsbIdText(std::uint16_t id);
